"""tunelink serve over HTTP, as a script or a scraper sees it: the token, the Host and Origin
checks, CSRF, --read-only, every API route against the documents the commands print, the
live stream, and /metrics read by the Prometheus client library's own parser."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.dirname(__file__))
from serve_support import BOARDSIM, Serve, make_board_state, run_tunelink  # noqa: E402


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = make_board_state()
        # What the commands print for this board, before serve holds it.
        cls.listed = json.loads(run_tunelink(cls.state, "list", "--json").stdout)
        cls.sensors = json.loads(run_tunelink(cls.state, "sensors", "--json").stdout)
        cls.power = json.loads(run_tunelink(cls.state, "power", "--json").stdout)
        cls.cores = json.loads(run_tunelink(cls.state, "cores", "--json").stdout)
        cls.saved = os.path.join(cls.state, "saved-profile.json")
        run_tunelink(cls.state, "save", cls.saved)
        refused = run_tunelink(cls.state, "set", "Performance Core Ratio", "200x", "--apply", "-y")
        cls.refusal = refused.stderr.strip().removeprefix("tunelink: ")
        cls.serve = Serve(cls.state)

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        shutil.rmtree(cls.state, ignore_errors=True)

    def log(self):
        return "".join(self.serve.stderr_lines)

    def logged(self, text, timeout=5.0):
        """The log once it holds text: the server writes a refusal's line after its answer."""
        deadline = time.monotonic() + timeout
        while text not in self.log() and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.log()

    # --- who may use it -------------------------------------------------------------------

    def test_every_route_needs_the_token(self):
        paths = ["/", "/app.js", "/api/session", "/api/items", "/api/items/Fast%20Boot",
                 "/api/sensors", "/api/power", "/api/history", "/api/stream", "/metrics"]
        for n, path in enumerate(paths):
            with self.subTest(path=path):
                # Each from its own address: refusals of one peer slow down.
                peer = f"127.0.1.{n + 1}"
                status, headers, _ = self.serve.request("GET", path, peer=peer)
                self.assertEqual(status, 401)
                self.assertIn("Bearer", headers.get("www-authenticate", ""))
                status, _, _ = self.serve.request("GET", path, {"Authorization": "Bearer " + "0" * 32},
                                                  peer=peer)
                self.assertEqual(status, 401)

    def test_the_printed_url_sets_a_strict_http_only_cookie(self):
        status, headers, _ = self.serve.request("GET", "/?token=" + self.serve.token)
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], "/")  # the token leaves the address bar
        cookie = headers["set-cookie"]
        name_value = cookie.split(";")[0]
        self.assertEqual(name_value, f"tunelink_token_{self.serve.port}={self.serve.token}")
        attributes = [a.strip() for a in cookie.split(";")[1:]]
        self.assertIn("HttpOnly", attributes)
        self.assertIn("SameSite=Strict", attributes)
        status, headers, body = self.serve.request("GET", "/", {"Cookie": name_value})
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        self.assertIn(b"<title>tunelink serve</title>", body)
        # Another port's cookie is not this server's.
        status, _, _ = self.serve.request("GET", "/", {"Cookie": f"tunelink_token_1={self.serve.token}"})
        self.assertEqual(status, 401)

    def test_host_and_origin_must_be_this_server(self):
        port = self.serve.port
        cases = [  # (Host, Origin or None, status)
            (f"127.0.0.1:{port}", None, 200),
            (f"localhost:{port}", None, 200),
            (f"LOCALHOST:{port}", None, 200),
            (f"127.0.0.1:{port}", f"http://127.0.0.1:{port}", 200),
            (f"127.0.0.1:{port}", f"http://localhost:{port}", 200),
            ("evil.example", None, 403),
            (f"evil.example:{port}", None, 403),
            (f"127.0.0.1:{port + 1}", None, 403),
            (f"127.0.0.1", None, 403),
            ("", None, 403),
            (f"127.0.0.1:{port}", "https://evil.example", 403),
            (f"127.0.0.1:{port}", f"http://evil.example:{port}", 403),
            (f"127.0.0.1:{port}", f"https://127.0.0.1:{port}", 403),
            (f"127.0.0.1:{port}", "null", 403),
        ]
        for n, (host, origin, expected) in enumerate(cases):
            with self.subTest(host=host, origin=origin):
                headers = self.serve.auth()
                if origin is not None:
                    headers["Origin"] = origin
                status, _, _ = self.serve.request("GET", "/api/session", headers, host=host,
                                                  peer=f"127.0.2.{n + 1}")
                self.assertEqual(status, expected)
        self.assertIn("wrong Host", self.logged("wrong Host"))
        self.assertIn("cross-site Origin", self.logged("cross-site Origin"))

    def test_no_response_carries_cors_headers(self):
        evil = {"Origin": "https://evil.example", "Access-Control-Request-Method": "PUT"}
        for n, (method, path, headers) in enumerate([("OPTIONS", "/api/items", evil),
                                                     ("GET", "/api/items", {**self.serve.auth(), **evil}),
                                                     ("GET", "/api/session", self.serve.auth())]):
            with self.subTest(method=method, path=path):
                _, response_headers, _ = self.serve.request(method, path, headers,
                                                            peer=f"127.0.3.{n + 1}")
                self.assertEqual([h for h in response_headers if h.startswith("access-control-")], [])

    def test_a_change_needs_the_csrf_token(self):
        body = {"value": "Auto", "store": True}
        cases = [("PUT", {}), ("PUT", {"X-CSRF-Token": "0" * 32}),
                 ("PUT", {"X-CSRF-Token": self.serve.token}), ("POST", {})]
        for n, (method, headers) in enumerate(cases):
            with self.subTest(method=method, headers=headers):
                status, doc = self.serve.change(method, "/api/items/Fast%20Boot", body, csrf=False,
                                                headers=headers, peer=f"127.0.4.{n + 1}")
                self.assertEqual(status, 403)
                self.assertIn("X-CSRF-Token", doc["error"])
        self.assertEqual(self.serve.get_json("/api/items/Fast%20Boot")[1]["get"]["text"], "0 (Disabled)")
        self.assertIn("no CSRF token", self.logged("no CSRF token"))

    def test_refusals_are_logged_with_the_peer_and_never_the_token(self):
        wrong = "f" * 32
        self.serve.request("GET", "/api/items?token=" + wrong, peer="127.0.5.1")
        self.serve.request("GET", "/api/items", {"Authorization": "Bearer " + wrong}, peer="127.0.5.2")
        for peer in ["127.0.5.1", "127.0.5.2"]:
            self.logged(f"refused GET /api/items from {peer}:")
            lines = [l for l in self.serve.stderr_lines if f"refused GET /api/items from {peer}:" in l]
            self.assertEqual(len(lines), 1)
            self.assertTrue(lines[0].rstrip().endswith(": 401 wrong token"), lines[0])
        self.assertNotIn(wrong, self.log())
        self.assertNotIn(self.serve.token, self.log())

    # --- the API: the documents of the commands ------------------------------------------

    def test_items_are_the_document_of_list(self):
        status, items = self.serve.get_json("/api/items")
        self.assertEqual(status, 200)
        self.assertEqual([i["id"] for i in items], [i["id"] for i in self.listed])
        for served, listed in zip(items, self.listed):
            with self.subTest(item=listed["id"]):
                # Sensors move with the clock; every other word is the same.
                if listed["effect"] == "read":
                    served, listed = dict(served, get=None), dict(listed, get=None)
                self.assertEqual(served, listed)

    def test_one_item_by_id_or_name(self):
        for key in ["0x10080003", "Fast%20Boot"]:
            with self.subTest(key=key):
                status, item = self.serve.get_json("/api/items/" + key)
                self.assertEqual(status, 200)
                self.assertEqual(item["id"], "0x10080003")
                self.assertEqual(item["name"], "Fast Boot")
                self.assertEqual(item["options"], ["Disabled", "Auto"])
        status, doc = self.serve.get_json("/api/items/No%20Such%20Item")
        self.assertEqual(status, 404)
        self.assertEqual(doc["error"], 'no item "No Such Item"')

    def test_a_refused_value_gets_the_words_of_set(self):
        status, doc = self.serve.change("PUT", "/api/items/Performance%20Core%20Ratio",
                                        {"value": "200x", "apply": True, "yes": True})
        self.assertEqual(status, 400)
        self.assertEqual(doc["error"], self.refusal)
        self.assertIn("allowed: 40x to 85x", doc["error"])

    def test_a_live_change_waits_for_its_confirmation(self):
        status, doc = self.serve.change("PUT", "/api/items/CPU%20Cache%20Ratio", {"value": "40x"})
        self.assertEqual(status, 409)
        self.assertIn("running hardware", doc["confirm"])

    def test_sensors_are_the_document_of_sensors(self):
        status, doc = self.serve.get_json("/api/sensors")
        self.assertEqual(status, 200)
        self.assertEqual(list(doc), list(self.sensors))
        self.assertEqual([(s["id"], s["name"], s["unit"], s["lower"], s["upper"]) for s in doc["sensors"]],
                         [(s["id"], s["name"], s["unit"], s["lower"], s["upper"]) for s in self.sensors["sensors"]])
        absent = [s["name"] for s in doc["sensors"] if s["value"] is None]
        self.assertEqual(absent, [s["name"] for s in self.sensors["sensors"] if s["value"] is None])

    def test_power_is_the_document_of_power(self):
        time.sleep(0.5)
        status, doc = self.serve.get_json("/api/power?count=2")
        self.assertEqual(status, 200)
        self.assertEqual(list(doc), list(self.power))
        self.assertEqual(doc["pl1_watts"], 253.0)
        self.assertEqual(doc["pl2_watts"], 253.0)
        self.assertEqual(doc["tdp_watts"], 125.0)
        self.assertEqual(len(doc["samples"]), 2)
        self.assertEqual(list(doc["samples"][0]), list(self.power["samples"][0]))
        for sample in doc["samples"]:
            self.assertAlmostEqual(sample["package_watts"], 95.0, delta=1.0)
        self.assertEqual(self.serve.get_json("/api/power?count=0")[0], 400)

    def test_cores_are_the_document_of_cores(self):
        status, doc = self.serve.get_json("/api/cores")
        self.assertEqual(status, 200)
        self.assertEqual(doc, self.cores)
        self.assertEqual(doc["performance"]["current_ratios"], [57] * 8)

    def test_the_profile_is_what_save_writes(self):
        status, doc = self.serve.get_json("/api/profile")
        self.assertEqual(status, 200)
        with open(self.saved) as f:
            self.assertEqual(doc, json.load(f))
        self.assertEqual(doc["board"], {"model": "KELT Q880GYRE", "firmware": "0x01072009"})
        self.assertEqual(self.serve.get_json("/api/session")[1]["board"], doc["board"])
        # Applied on the board it came from: nothing differs.
        status, report = self.serve.change("POST", "/api/profile/apply",
                                           {"profile": doc, "file": "saved.json", "dry_run": True})
        self.assertEqual(status, 200)
        self.assertEqual((report["file"], report["changed"], report["unchanged"], report["items"]),
                         ("saved.json", 0, len(doc["items"]), []))

    def test_a_profile_that_is_not_one_gets_the_words_of_apply(self):
        status, doc = self.serve.change("POST", "/api/profile/apply",
                                        {"profile": {"format": "other"}, "file": "x.json", "dry_run": True})
        self.assertEqual(status, 400)
        self.assertEqual(doc["error"], 'x.json: not a tunelink profile ("format" is not "tunelink-profile")')

    def test_history_holds_each_series(self):
        time.sleep(0.5)
        status, doc = self.serve.get_json("/api/history?series=Chipset,package_power,pl1")
        self.assertEqual(status, 200)
        self.assertEqual([s["key"] for s in doc["series"]], ["0x06030022", "package_power", "pl1"])
        times = doc["times"]
        self.assertGreaterEqual(len(times), 3)
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(len(s["values"]) == len(times) for s in doc["series"]))
        self.assertEqual(doc["series"][0]["values"][-1], 48.0)
        self.assertEqual(doc["series"][2]["values"][-1], 253.0)
        # The first sample has no package power yet: absent, not 0.
        status, doc = self.serve.get_json("/api/history?series=package_power")
        self.assertIsNone(doc["series"][0]["values"][0])
        since = times[-2]
        status, doc = self.serve.get_json(f"/api/history?series=0x06030012&since={since}")
        self.assertTrue(all(t > since for t in doc["times"]))
        status, doc = self.serve.get_json("/api/history?series=Nothing")
        self.assertEqual(status, 400)
        self.assertIn('no series "Nothing"', doc["error"])

    def test_the_stream_delivers_samples(self):
        connection_socket = socket.create_connection(("127.0.0.1", self.serve.port), timeout=5)
        connection_socket.sendall(
            f"GET /api/stream HTTP/1.1\r\nHost: {self.serve.authority}\r\n"
            f"Authorization: Bearer {self.serve.token}\r\nAccept: text/event-stream\r\n\r\n".encode())
        received = b""
        deadline = time.monotonic() + 5
        while received.count(b"event: sample") < 3 and time.monotonic() < deadline:
            received += connection_socket.recv(65536)
        connection_socket.close()  # the client goes away mid-stream
        self.assertIn(b"text/event-stream", received)
        events = [json.loads(line[len(b"data: "):]) for line in received.split(b"\n")
                  if line.startswith(b"data: ")]
        self.assertGreaterEqual(len(events), 3)
        self.assertEqual(events[-1]["values"]["0x06030022"], 48.0)  # "Chipset"
        self.assertIn("0x06030020", events[-1]["alarms"])  # Motherboard 33 °C, lower limit 35
        self.assertIsNone(events[-1]["values"]["0x06030024"])  # "T Sensor" reads nothing
        # The server lives on.
        self.assertEqual(self.serve.get_json("/api/session")[0], 200)

    def test_ten_tabs_at_once(self):
        sockets = []
        for _ in range(10):
            s = socket.create_connection(("127.0.0.1", self.serve.port), timeout=5)
            s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: {self.serve.authority}\r\n"
                      f"Authorization: Bearer {self.serve.token}\r\n\r\n".encode())
            sockets.append(s)
        try:
            for s in sockets:
                # The headers, the retry line and the first sample may come in any number
                # of reads; the socket's timeout ends a stream that never sends one.
                received = b""
                while b"event: sample" not in received:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, received)
                    received += chunk
            status, items = self.serve.get_json("/api/items")
            self.assertEqual(status, 200)
            self.assertEqual(len(items), len(self.listed))
        finally:
            for s in sockets:
                s.close()

    # --- metrics ----------------------------------------------------------------------------

    def test_metrics_parse_and_hold_every_sensor_once(self):
        status, _, _ = self.serve.request("GET", "/metrics", peer="127.0.6.1")
        self.assertEqual(status, 401)
        status, headers, body = self.serve.request("GET", "/metrics", self.serve.auth())
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        families = {f.name: f for f in text_string_to_metric_families(body.decode())}
        unit_of = {"temperature": "tunelink_temperature_celsius", "fan": "tunelink_fan_speed_rpm",
                   "voltage": "tunelink_voltage_volts"}
        for sensor in self.sensors["sensors"]:
            with self.subTest(sensor=sensor["name"]):
                samples = [s for f in families.values() for s in f.samples
                           if s.labels.get("sensor") == sensor["name"] and not s.name.endswith("_alarm")]
                if sensor["value"] is None:
                    self.assertEqual(samples, [])  # left out, not 0
                    continue
                self.assertEqual(len(samples), 1)
                self.assertEqual(samples[0].name, unit_of[sensor["kind"]])
        samples = {(s.name, tuple(sorted(s.labels.items()))): s.value
                   for f in families.values() for s in f.samples}
        self.assertEqual(samples[("tunelink_temperature_celsius", (("sensor", "Chipset"),))], 48.0)
        self.assertEqual(samples[("tunelink_fan_speed_rpm", (("sensor", "Chassis Fan 1"),))], 980.0)
        self.assertEqual(samples[("tunelink_voltage_volts", (("sensor", "CPU Input Voltage"),))], 1.792)
        self.assertEqual(samples[("tunelink_sensor_alarm", (("sensor", "Motherboard"),))], 1.0)
        self.assertEqual(samples[("tunelink_sensor_alarm", (("sensor", "CPU"),))], 0.0)
        self.assertEqual(samples[("tunelink_power_limit_watts", (("limit", "pl1"),))], 253.0)
        self.assertEqual(samples[("tunelink_power_limit_watts", (("limit", "pl2"),))], 253.0)
        self.assertAlmostEqual(samples[("tunelink_package_power_watts", ())], 95.0, delta=1.0)
        ratio = ("tunelink_item_value", (("id", "0x03060013"), ("name", "Performance Core Ratio"), ("unit", "x")))
        self.assertEqual(samples[ratio], 57.0)
        self.assertGreater(samples[("tunelink_sample_duration_seconds", ())], 0)
        for family in families.values():
            self.assertEqual(family.type, "gauge")
            self.assertTrue(family.documentation)


class ServeOptionsTest(unittest.TestCase):
    def setUp(self):
        self.state = make_board_state()

    def tearDown(self):
        shutil.rmtree(self.state, ignore_errors=True)

    def test_read_only_refuses_every_change(self):
        with Serve(self.state, "--read-only") as serve:
            self.assertTrue(serve.get_json("/api/session")[1]["read_only"])
            for method, path, body in [("PUT", "/api/items/Fast%20Boot", {"value": "Auto", "store": True}),
                                       ("POST", "/api/items/Fast%20Boot", {"value": "Auto", "store": True}),
                                       ("POST", "/api/profile/apply", {"profile": {}, "dry_run": True})]:
                with self.subTest(method=method, path=path):
                    status, doc = serve.change(method, path, body)
                    self.assertEqual(status, 403)
                    self.assertIn("--read-only", doc["error"])
            self.assertEqual(serve.get_json("/api/items/Fast%20Boot")[1]["get"]["text"], "0 (Disabled)")

    def test_metrics_open_opens_metrics_alone(self):
        with Serve(self.state, "--metrics-open") as serve:
            self.assertEqual(serve.request("GET", "/metrics")[0], 200)
            self.assertEqual(serve.request("GET", "/metrics", host="evil.example", peer="127.0.7.1")[0], 403)
            self.assertEqual(serve.request("GET", "/api/items", peer="127.0.7.2")[0], 401)

    def test_repeated_failures_are_slowed_down(self):
        with Serve(self.state) as serve:
            took = []
            for _ in range(6):
                started = time.monotonic()
                status, headers, _ = serve.request("GET", "/api/items", {"Authorization": "Bearer nope"})
                took.append(time.monotonic() - started)
                self.assertEqual(status, 401)
            self.assertNotIn("retry-after", serve.request("GET", "/api/session", serve.auth())[1])
            self.assertIn("retry-after", headers)
            self.assertGreaterEqual(took[-1], 0.5)  # the 6th failure waits 250 ms * 2
            self.assertGreaterEqual(took[3], 0.25)

    def test_a_change_is_saved_in_the_state(self):
        with Serve(self.state) as serve:
            status, doc = serve.change("PUT", "/api/items/Fast%20Boot", {"value": "Auto", "store": True})
            self.assertEqual(status, 200)
            self.assertEqual(doc["read_back"]["text"], "1 (Auto)")
            self.assertEqual(doc["read_back_text"], "1 (Auto)")
            busy = run_tunelink(self.state, "--state-wait", "0", "get", "Fast Boot")
            self.assertEqual(busy.returncode, 2)
            self.assertIn("board state in use", busy.stderr)
            serve.process.kill()  # not even a clean stop loses the change
            serve.process.wait()
        after = run_tunelink(self.state, "get", "Fast Boot")
        self.assertEqual(after.stdout.strip(), "1 (Auto)")

    def test_a_core_ratio_reaches_every_core(self):
        with Serve(self.state) as serve:
            status, doc = serve.change("PUT", "/api/items/Performance%20Core%20Ratio", {"value": "60x"})
            self.assertEqual(status, 409)
            self.assertEqual(doc["confirm"], 'Change "Performance Core Ratio" to 60x (index 20) on '
                                             'all 8 performance cores? This changes the running '
                                             'hardware and the stored setting.')
            status, doc = serve.change("PUT", "/api/items/Performance%20Core%20Ratio",
                                       {"value": "60x", "yes": True})
            self.assertEqual(status, 200)
            self.assertEqual(doc["read_back_text"], "60x (index 20) on all 8 performance cores")
            self.assertEqual(serve.get_json("/api/cores")[1]["performance"]["current_ratios"], [60] * 8)
        msr = subprocess.run([BOARDSIM, "--state", self.state, "msr", "read", "0x1AD"],
                             capture_output=True, text=True)
        self.assertEqual(msr.stdout.strip(), "0x3C3C3C3C3C3C3C3C")

    def test_a_profile_puts_back_what_changed(self):
        saved = os.path.join(self.state, "saved.json")
        run_tunelink(self.state, "save", saved)
        with open(saved) as f:
            profile = json.load(f)
        with Serve(self.state) as serve:
            self.assertEqual(serve.change("PUT", "/api/items/Fast%20Boot", {"value": "Auto"})[0], 200)
            status, doc = serve.change("PUT", "/api/items/CPU%20Cache%20Ratio", {"value": "40x", "yes": True})
            self.assertEqual(status, 200)
            status, plan = serve.change("POST", "/api/profile/apply", {"profile": profile, "dry_run": True})
            self.assertEqual(status, 200)
            self.assertEqual([(i["name"], i["to_text"]) for i in plan["items"]],
                             [("CPU Cache Ratio", "47x (index 39)"), ("Fast Boot", "0 (Disabled)")])
            status, asked = serve.change("POST", "/api/profile/apply", {"profile": profile})
            self.assertEqual(status, 409)
            self.assertEqual(asked["confirm"], "Change 1 setting on the running hardware?")
            self.assertEqual(serve.get_json("/api/items/Fast%20Boot")[1]["get"]["text"], "1 (Auto)")
            status, done = serve.change("POST", "/api/profile/apply", {"profile": profile, "yes": True})
            self.assertEqual(status, 200)
            self.assertEqual(done["changed"], 2)
            self.assertEqual(serve.get_json("/api/items/Fast%20Boot")[1]["get"]["text"], "0 (Disabled)")
            self.assertEqual(serve.get_json("/api/cores")[1]["ring"]["current_ratio"], 47)

    def test_other_addresses_need_a_token_file(self):
        refused = run_tunelink(self.state, "serve", "--port", "0", "--bind", "0.0.0.0")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--bind 0.0.0.0 is not a loopback address", refused.stderr)
        self.assertIn("--token-file", refused.stderr)
        folder = tempfile.mkdtemp(prefix="serve_token_")
        token_file = os.path.join(folder, "token")
        for token, ok in [("short", False), ("has a blank in it!!", False), ("a" * 40, True)]:
            with open(token_file, "w") as f:
                f.write(token + "\n")
            with self.subTest(token=token):
                if ok:
                    continue
                run = run_tunelink(self.state, "serve", "--port", "0", "--token-file", token_file)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--token-file", run.stderr)
        with Serve(self.state, "--bind", "0.0.0.0", "--token-file", token_file, token="a" * 40) as serve:
            self.assertEqual(serve.get_json("/api/session")[0], 200)
            self.assertNotIn("a" * 40, "".join(serve.stdout_lines))
        self.assertIn("warning: listening on 0.0.0.0", "".join(serve.stderr_lines))
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
