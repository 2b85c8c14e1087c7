"""Local servers for the address-load tests, on 127.0.0.1 only.

  net_server.py http  ROOT LOG PORTFILE [CERT KEY]   HTTP (HTTPS with a certificate)
  net_server.py ftp   ROOT LOG PORTFILE USER PASSWORD

The port (chosen by the system) is written to PORTFILE once the server
listens. Every request line and header goes to LOG. HTTP paths:
  /nolen/NAME   the file without Content-Length (the body ends with the connection)
  /slow/NAME    the file in 1,000-byte pieces 20 ms apart; "SENT n" after each
                piece and "CUT" when the client goes away
  anything else the file under ROOT, or 404 with a small page
A request with an absolute address (as a proxy gets it) is served by its path;
CONNECT is refused.
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


def main():
    mode, root, log_name, port_file = sys.argv[1:5]
    log = open(log_name, "a", buffering=1)

    def publish(port):
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.rename(tmp, port_file)

    if mode == "ftp":
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer

        authorizer = DummyAuthorizer()
        authorizer.add_user(sys.argv[5], sys.argv[6], root, perm="elr")

        class Handler(FTPHandler):
            def on_file_sent(self, file):
                log.write("SENT-FILE %s\n" % file)

            def ftp_RETR(self, file):
                log.write("RETR %s\n" % file)
                return FTPHandler.ftp_RETR(self, file)

        Handler.authorizer = authorizer
        Handler.passive_ports = None
        server = FTPServer(("127.0.0.1", 0), Handler)
        publish(server.address[1])
        server.serve_forever()
        return

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_CONNECT(self):
            log.write("REQUEST %s\n" % self.requestline)
            self.send_response(405)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            log.write("REQUEST %s\n" % self.requestline)
            for k, v in self.headers.items():
                log.write("HEADER %s: %s\n" % (k, v))
            path = urllib.parse.urlsplit(self.path).path
            kind = ""
            for prefix in ("/nolen/", "/slow/"):
                if path.startswith(prefix):
                    kind, path = prefix, path[len(prefix) - 1:]
            name = os.path.join(root, urllib.parse.unquote(path).lstrip("/"))
            if not os.path.isfile(name):
                body = b"<html><body>404 Not Found</body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            data = open(name, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "image/" + os.path.splitext(name)[1][1:])
            if kind == "/nolen/":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if kind != "/slow/":
                self.wfile.write(data)
                return
            sent = 0
            try:
                while sent < len(data):
                    piece = data[sent:sent + 1000]
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    log.write("SENT %d\n" % sent)
                    time.sleep(0.02)
            except (BrokenPipeError, ConnectionResetError):
                log.write("CUT\n")
                self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 6:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    publish(server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
