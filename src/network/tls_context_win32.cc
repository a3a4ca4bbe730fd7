// Windows: Schannel checks servers against the Windows certificate store by
// itself, so there is no store to add and no bundle to name. A CA file named
// by SSL_CERT_FILE (the variable OpenSSL's default store honours on the other
// systems) is handed to curl instead; Schannel then trusts that file alone.
// That is how a test brings its own CA.
#include "network/tls_context.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvo::network {

// curl never calls this on Schannel: it has no SSL_CTX.
void TlsContext::add_system_store(void*) const {}

TlsContext tls_context() {
  TlsContext context;
  const wchar_t* named = _wgetenv(L"SSL_CERT_FILE");
  if (named == nullptr || *named == L'\0') return context;
  std::filesystem::path file(named);
  std::error_code error;
  // A missing file leaves the store in charge, as OpenSSL's default paths do.
  if (!std::filesystem::is_regular_file(file, error)) return context;
  // curl (built with Unicode) takes file names as UTF-8.
  std::u8string utf8 = file.u8string();
  context.ca_file_.assign(utf8.begin(), utf8.end());
  return context;
}

}  // namespace kelvo::network
