"""A loopback HTTPS model hub for the tests, run as its own process (the engine holds the
interpreter lock while it downloads, so a server thread in the test process could never answer).

    python hub_server.py DIR

serves 127.0.0.1 on a free port with DIR/cert.pem and DIR/key.pem, prints the port, answers each
GET from DIR/routes.json ({path: [status, headers, body as latin-1 text]}, 404 otherwise) and
appends [path, headers] of every request to DIR/requests.jsonl. It stops when its standard input
closes.
"""
import http.server
import json
import ssl
import sys
import threading
from pathlib import Path


def main(directory):
    directory = Path(directory)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(directory / "requests.jsonl", "a") as log:
                log.write(json.dumps([self.path, dict(self.headers)]) + "\n")
            routes = json.loads((directory / "routes.json").read_text())
            status, headers, body = routes.get(self.path, [404, {}, "not found"])
            body = body.encode("latin-1")
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(directory / "cert.pem", directory / "key.pem")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main(sys.argv[1])
