"""Model-hub files over HTTPS, against a loopback server of the tests' own with a certificate of
their own: the network opt-in, the cache, the request, the bearer token and redirects."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

from vonel._native import ml

from ml_support import model_env, user_store  # noqa: F401 (fixtures)

DISABLED = ("ml error: network access is disabled; set VONEL_ALLOW_NETWORK=1 to let vonel download "
            "models over the network (it never fetches without this opt-in). Cached models and "
            "`local://` / `vonel/…` ids work offline.")


class Hub:
    """The loopback HTTPS hub of hub_server.py in its own process: `routes` maps a path to
    (status, headers, body); `requests` lists (path, headers) of every request so far."""

    def __init__(self, tmp_path):
        import trustme

        self.dir = tmp_path / "hub"
        self.dir.mkdir()
        ca = trustme.CA()
        self.ca_file = self.dir / "ca.pem"
        ca.cert_pem.write_to_path(str(self.ca_file))
        cert = ca.issue_cert("127.0.0.1", "localhost")
        cert.private_key_pem.write_to_path(str(self.dir / "key.pem"))
        cert.cert_chain_pems[0].write_to_path(str(self.dir / "cert.pem"))
        self.reset()
        self.process = subprocess.Popen([sys.executable, str(Path(__file__).with_name("hub_server.py")),
                                         str(self.dir)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.port = int(self.process.stdout.readline())
        self.endpoint = f"https://127.0.0.1:{self.port}"

    def reset(self):
        self.routes = {}
        (self.dir / "routes.json").write_text("{}")
        (self.dir / "requests.jsonl").unlink(missing_ok=True)

    def serve(self, path, status, body=b"", headers=None):
        self.routes[path] = [status, headers or {}, body.decode("latin-1")]
        (self.dir / "routes.json").write_text(json.dumps(self.routes))

    @property
    def requests(self):
        log = self.dir / "requests.jsonl"
        if not log.exists():
            return []
        return [tuple(json.loads(line)) for line in log.read_text().splitlines()]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


@pytest.fixture(scope="module")
def hub_server(tmp_path_factory):
    h = Hub(tmp_path_factory.mktemp("hub"))
    yield h
    h.close()


@pytest.fixture
def hub(hub_server, monkeypatch):
    """The hub with no routes and no requests yet, and the engine pointed at it."""
    hub_server.reset()
    monkeypatch.setenv("VONEL_HF_ENDPOINT", hub_server.endpoint)
    monkeypatch.setenv("SSL_CERT_FILE", str(hub_server.ca_file))
    for name in ("NO_PROXY", "no_proxy"):
        monkeypatch.setenv(name, "127.0.0.1,localhost")
    return hub_server


def authorization(headers):
    return {k.lower(): v for k, v in headers.items()}.get("authorization")


@pytest.mark.parametrize("value", [None, "", " Off ", "FALSE", "0", "no"])
def test_without_the_opt_in_no_request_is_made(hub, user_store, monkeypatch, value):
    if value is not None:
        monkeypatch.setenv("VONEL_ALLOW_NETWORK", value)
    hub.serve("/o/n/resolve/main/m.onnx", 200, b"weights")
    with pytest.raises(RuntimeError) as e:
        ml.load_model("hf://o/n/m.onnx")
    assert str(e.value) == DISABLED
    assert hub.requests == [] and not (user_store / "hf").exists()


def test_download_lands_in_the_cache_and_is_then_a_cache_hit(hub, user_store, monkeypatch):
    body = bytes(range(256)) * 1000
    hub.serve("/o/n/resolve/release/dir/model.onnx", 200, body)
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", " yes ")
    m = ml.load_model("hf://o/n/dir/model.onnx@release")
    assert (m.id, m.version, m.kind, m.license) == ("hf://o/n/dir/model.onnx", "release", "", None)
    cached = user_store / "hf" / "o" / "n" / "release" / "dir"
    assert cached.joinpath("model.onnx").read_bytes() == body
    assert [p.name for p in cached.iterdir()] == ["model.onnx"]  # no temporary file left
    assert [path for path, _ in hub.requests] == ["/o/n/resolve/release/dir/model.onnx"]
    assert authorization(hub.requests[0][1]) is None
    monkeypatch.delenv("VONEL_ALLOW_NETWORK")
    assert ml.load_model("hf://o/n/dir/model.onnx@release").id == "hf://o/n/dir/model.onnx"
    assert len(hub.requests) == 1


@pytest.mark.parametrize("token, header", [("secret-1", "Bearer secret-1"), ("", None)])
def test_the_token_goes_to_the_hub_as_a_bearer_header(hub, monkeypatch, token, header):
    hub.serve("/o/n/resolve/main/m.onnx", 200, b"w")
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", "1")
    monkeypatch.setenv("HF_TOKEN", token)
    ml.load_model("hf://o/n/m.onnx")
    assert authorization(hub.requests[0][1]) == header


def test_a_redirect_to_another_host_does_not_carry_the_token(hub, user_store, monkeypatch):
    other = f"https://localhost:{hub.port}/cdn/blob"
    hub.serve("/o/n/resolve/main/m.onnx", 302, headers={"Location": other})
    hub.serve("/cdn/blob", 200, b"from the cdn")
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", "1")
    monkeypatch.setenv("HF_TOKEN", "secret")
    ml.load_model("hf://o/n/m.onnx")
    assert [p for p, _ in hub.requests] == ["/o/n/resolve/main/m.onnx", "/cdn/blob"]
    assert authorization(hub.requests[0][1]) == "Bearer secret"
    assert authorization(hub.requests[1][1]) is None
    assert (user_store / "hf" / "o" / "n" / "main" / "m.onnx").read_bytes() == b"from the cdn"


@pytest.mark.parametrize("route, token, message", [
    ((302, b"", {"Location": "http://127.0.0.1:9/plain"}), None, "download {url}: "),
    ((404, b"missing"), None, "download {url}: The requested URL returned error: 404"),
    ((200, b"w"), "bad\r\nX-Injected: 1", "download {url}: HF_TOKEN is not a valid HTTP header value"),
])
def test_failed_downloads_leave_nothing_in_the_cache(hub, user_store, monkeypatch, route, token, message):
    hub.serve("/o/n/resolve/main/m.onnx", *route)
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", "1")
    if token is not None:
        monkeypatch.setenv("HF_TOKEN", token)
    with pytest.raises(RuntimeError) as e:
        ml.load_model("hf://o/n/m.onnx")
    url = f"{hub.endpoint}/o/n/resolve/main/m.onnx"
    assert str(e.value).startswith("ml error: " + message.format(url=url))
    cache = user_store / "hf" / "o" / "n" / "main"
    assert not cache.exists() or list(cache.iterdir()) == []
    if token is not None:
        assert hub.requests == []
    # the plain-HTTP redirect is never followed
    assert all(not p.startswith("/plain") for p, _ in hub.requests)


def test_path_parts_are_percent_encoded(hub, user_store, monkeypatch):
    hub.serve("/o/n/resolve/refs%2Fpr%2F1/my%20dir/a%2Bb.onnx", 200, b"w")
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", "1")
    m = ml.load_model("hf://o/n/my dir/a+b.onnx@refs/pr/1")
    assert (m.id, m.version) == ("hf://o/n/my dir/a+b.onnx", "refs/pr/1")
    assert (user_store / "hf" / "o" / "n" / "refs" / "pr" / "1" / "my dir" / "a+b.onnx").is_file()


@pytest.mark.parametrize("id, message", [
    ("hf://o/n", 'hf:// id "o/n" must be `hf://<org>/<name>/<file>[@<rev>]`'),
    ("hf://o//f", 'hf:// id "o//f" must be `hf://<org>/<name>/<file>[@<rev>]`'),
    ("hf://o/../f", 'hf:// id "o/../f" has an unsafe repository name ".."'),
    ("hf://o/n/../../../../x", 'hf:// id "o/n/../../../../x" has an unsafe file "../../../../x"'),
    ("hf://o/n/f@../..", 'hf:// id "o/n/f@../.." has an unsafe revision "../.."'),
    ("hf://o/n/f@", 'hf:// id "o/n/f@" has an unsafe revision ""'),
])
def test_malformed_and_escaping_hub_ids_are_refused_before_any_request(hub, monkeypatch, id, message):
    monkeypatch.setenv("VONEL_ALLOW_NETWORK", "1")
    with pytest.raises(RuntimeError) as e:
        ml.load_model(id)
    assert str(e.value).startswith("ml error: " + message)
    assert hub.requests == []
