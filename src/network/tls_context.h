// The client TLS configuration of every HTTPS request: certificate and host
// name verification always on, trusting the Mozilla root set of the CA file
// together with the system's default store (on Windows: Schannel and the
// Windows store, see tls_context_win32.cc). Nothing here, or anywhere else,
// turns verification off.
#pragma once

#include <string>

namespace kelvo::network {

class TlsContext {
 public:
  // The CA file holding the Mozilla root set (PEM).
  const std::string& ca_file() const { return ca_file_; }

  // Adds the system's default trust store (which honours SSL_CERT_FILE and
  // SSL_CERT_DIR) to an OpenSSL SSL_CTX of the HTTP client.
  void add_system_store(void* ssl_ctx) const;

 private:
  friend TlsContext tls_context();
  std::string ca_file_;
};

// A new configuration, read afresh for each request.
TlsContext tls_context();

}  // namespace kelvo::network
