#include "network/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>

namespace kelvo::network {
namespace {

// Debian's ca-certificates bundle, and the usual places of the same set on
// other systems.
constexpr const char* kMozillaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/cert.pem",
};

}  // namespace

void TlsContext::add_system_store(void* ssl_ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  X509_STORE_set_default_paths(store);
}

TlsContext tls_context() {
  TlsContext context;
  std::error_code error;
  for (const char* candidate : kMozillaBundles) {
    if (std::filesystem::is_regular_file(candidate, error)) {
      context.ca_file_ = candidate;
      break;
    }
  }
  return context;
}

}  // namespace kelvo::network
