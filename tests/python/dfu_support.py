"""Shared pieces of the firmware-update tests: the target instrument, a valid container
header, and a loopback web server (http or https with a throw-away certificate)."""

import http.server
import math
import ssl
import subprocess
import threading

import pytest

import image_signer

from orvcore.QEXDFU import QEXDFU

IMAGE = bytes(range(256)) * 3 + b"tail"

# Waits no instrument can be given, each with the error Python's own time.sleep() or int()
# raises for it (1e300 and -5 are refused alike: no wait that long, and no wait before now).
BAD_WAITS = [
    pytest.param(math.inf, OverflowError, id="inf"),
    pytest.param(1e300, OverflowError, id="1e300"),
    pytest.param(math.nan, ValueError, id="nan"),
    pytest.param(-5, ValueError, id="-5"),
    pytest.param("ten", TypeError, id="ten"),
]


def target(dev_type=9, hw_ver=None, loader_ver=None, **extra):
    info = {"sn": "DFU-SN-1", "address": "127.0.0.1", "dev_type": dev_type, "in_dfu": False}
    if hw_ver is not None:
        info["hw_ver"] = hw_ver
    if loader_ver is not None:
        info["loader_ver"] = loader_ver
    info.update(extra)
    return QEXDFU(info)


def header(**changes):
    """A header every target of type 9 accepts; a change to None drops the key."""
    h = {"ver": "1.0", "dev_type": 9, "fw_ver": "2.1.0", "dfu_type": "STM_TFTP",
         "hw_ver_min": "1.0", "hw_ver_max": "1.9", "loader_ver_min": "0.5",
         "loader_ver_max": None, "reboot_time": 5, "update_time": 30, "transmit_timeout": 60}
    for key, value in changes.items():
        if value is None:
            h.pop(key, None)
        else:
            h[key] = value
    return h


def container(tmp_path, name="fw.tbin", hdr=None, image=IMAGE, **switches):
    return str(image_signer.write(tmp_path / name, header() if hdr is None else hdr, image,
                                  **switches))


@pytest.fixture
def no_prefix_env(monkeypatch):
    monkeypatch.delenv("ORV_IMAGE_KEY_PREFIX", raising=False)


# ---- loopback web server --------------------------------------------------------------------

class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        route = self.server.routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        status, body, headers = route
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class WebServer:
    """Serves `routes` {path: (status, body, headers)} on 127.0.0.1, over TLS when given a
    certificate."""

    def __init__(self, cert=None):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.routes = {}
        self.scheme = "http"
        if cert is not None:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*cert)
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = "https"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, credentials=""):
        return f"{self.scheme}://{credentials}127.0.0.1:{self.httpd.server_address[1]}{path}"

    def serve(self, path, body, status=200, **headers):
        self.httpd.routes[path] = (status, body, headers)
        return self.url(path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=5)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "1",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True, timeout=60)
    return str(cert), str(key)


@pytest.fixture
def https_server(certificate):
    from orvcore._orvcore import testing

    server = WebServer(certificate)
    testing.set_dfu_ca_file(certificate[0])
    yield server
    testing.set_dfu_ca_file(None)
    server.close()


@pytest.fixture
def http_server():
    server = WebServer()
    yield server
    server.close()
