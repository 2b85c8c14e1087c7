"""A local HTTP server for the multi-image component's address loads.

  mio_server.py ROOT PORTFILE

Serves the files of ROOT on 127.0.0.1; "?type=T" sends T as the
Content-Type (default image/ and the file's extension); a missing file is a
404 with a small page. The port is written to PORTFILE once it listens.
"""
import http.server
import os
import sys
import urllib.parse


def main():
    root, port_file = sys.argv[1:3]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            name = os.path.join(root, os.path.basename(url.path))
            query = urllib.parse.parse_qs(url.query)
            if not os.path.isfile(name):
                body = b"<html><body>not here</body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html")
            else:
                body = open(name, "rb").read()
                self.send_response(200)
                kind = query.get("type", ["image/" + os.path.splitext(name)[1][1:]])[0]
                self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


main()
