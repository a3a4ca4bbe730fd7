"""An HTTPS server on 127.0.0.1 for the Windows tests under Wine, started by
tls_peer.sh: GET /greeting answers a fixed UTF-8 body with its length, any
other path 404. The port it got is written to <folder>/port once it listens."""
import http.server
import os
import pathlib
import ssl
import sys

GREETING = "Schannel 你好\n".encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/greeting":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(GREETING)))
        self.end_headers()
        self.wfile.write(GREETING)

    def log_message(self, *args):
        pass


folder = pathlib.Path(sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder / "server.pem", folder / "server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
(folder / "port.part").write_text(str(server.server_address[1]))
os.replace(folder / "port.part", folder / "port")
server.serve_forever()
