// The client sockets of the test kit's HTTP client, one file per system
// (http_socket_posix.cc, http_socket_win32.cc). http_connect is declared in
// http_client.h.
#pragma once

#include <string>

namespace kelvo::testkit {

// Sends all of `data`; stops quietly when the server closes early (as it
// may on a refused body).
void send_all(int socket, const std::string& data);

// Nothing more will come: the server sees the end of the request.
void finish_sending(int socket);

// Everything the server sends until it closes, or until it has sent
// nothing for a minute.
std::string receive_until_closed(int socket);

void close_connection(int socket);

}  // namespace kelvo::testkit
