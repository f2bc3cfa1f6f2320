"""Start `tunelink serve` on a free port (port 0: the server prints the one it chose), talk
HTTP to it with every header under the test's control, and stop it."""
import http.client
import json
import os
import re
import signal
import subprocess
import tempfile
import threading

TUNELINK = os.environ["TUNELINK_TOOL"]
BOARDSIM = os.environ["BOARDSIM_TOOL"]

URL_LINE = re.compile(r"tunelink serve: http://([^/:]+|\[[^]]+\]):(\d+)/\?token=(\S+)")


def make_board_state():
    """A fresh folder holding the default board, as `boardsim init` writes it."""
    folder = tempfile.mkdtemp(prefix="serve_test_")
    subprocess.run([BOARDSIM, "--state", folder, "init"], check=True, capture_output=True)
    return folder


def run_tunelink(state, *args):
    return subprocess.run([TUNELINK, "--state", state, *args], capture_output=True, text=True,
                          timeout=60)


class Serve:
    """`tunelink --state STATE serve --port 0 EXTRA...`, running until stop()."""

    def __init__(self, state, *extra, interval="0.2", token=None):
        self.process = subprocess.Popen(
            [TUNELINK, "--state", state, "serve", "--port", "0", "--interval", interval, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stderr_lines = []
        self.stdout_lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("serve ended before it printed its URL: " +
                                   self.process.stderr.read())
            self.stdout_lines.append(line)
            match = URL_LINE.search(line)
            if match:
                self.host, self.port = match.group(1), int(match.group(2))
                self.token = token or match.group(3)
                break
        self._readers = [threading.Thread(target=self._drain, args=(s, l), daemon=True)
                         for s, l in ((self.process.stderr, self.stderr_lines),
                                      (self.process.stdout, self.stdout_lines))]
        for reader in self._readers:
            reader.start()
        self.csrf = self.get_json("/api/session")[1]["csrf_token"]

    @staticmethod
    def _drain(stream, lines):
        for line in stream:
            lines.append(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
        for reader in self._readers:
            reader.join(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def authority(self):
        return f"127.0.0.1:{self.port}"

    def auth(self):
        return {"Authorization": f"Bearer {self.token}"}

    def request(self, method, path, headers=None, body=None, host=None, timeout=10,
                peer="127.0.0.1"):
        """One request on a new connection from `peer` (an address of the loopback range);
        (status, headers, body bytes). The Host header is this server's unless `host` names
        another; no header is added that is not asked for."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                                source_address=(peer, 0))
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", host if host is not None else self.authority)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders(data)
        response = connection.getresponse()
        payload = response.read()
        result = (response.status, {k.lower(): v for k, v in response.getheaders()}, payload)
        connection.close()
        return result

    def get_json(self, path, headers=None):
        status, _, body = self.request("GET", path, {**self.auth(), **(headers or {})})
        return status, json.loads(body) if body else None

    def change(self, method, path, document, csrf=True, headers=None, peer="127.0.0.1"):
        send = {**self.auth(), "Content-Type": "application/json", **(headers or {})}
        if csrf:
            send["X-CSRF-Token"] = self.csrf
        status, _, body = self.request(method, path, send, json.dumps(document), peer=peer)
        return status, json.loads(body) if body else None
