# Sourced by the scripts that call apt-get.
#
# As root, apt downloads as its own unprivileged user. On machines whose
# network is open to root alone that user resolves no host, and
# `apt-get update` then only warns and leaves the indexes as they were. An
# update that fails is tried once more with the downloads made as root, and
# the apt-get calls after it (through apt_get) keep that choice.
apt_sudo=()
if [ "$(id -u)" -ne 0 ]; then apt_sudo=(sudo); fi
apt_options=()

apt_get() { "${apt_sudo[@]}" apt-get "${apt_options[@]}" "$@"; }

apt_update() {
  local first
  if first="$(apt_get update -qq --error-on=any 2>&1)"; then return; fi
  apt_options=(-o APT::Sandbox::User=root)
  if apt_get update -qq --error-on=any; then
    echo "apt: apt's own user reached no host; its downloads are made as root" >&2
    return
  fi
  printf '%s\n' "$first" >&2
  return 1
}
