#!/usr/bin/env python3
"""A stand-in for the OCR web service, for tests. Loopback only.

It speaks the protocol of brannic's OCR web-service client
(src/platform/services/ocr/web_engine.h): POST with the JSON body
{"ImageBase64": "..."}, the X-TC-* headers and a signed Authorization
header, answered by {"Response": {"TextDetections": [...]}} or
{"Response": {"Error": {...}}}.

Usage:
    ocr_standin.py [--port N] [--port-file PATH] [--answers FILE]
                   [--idle-timeout SECONDS]

The first line on standard output is "PORT <n>", the port chosen (port 0,
the default, lets the system choose). The credential pair that requests must
be signed with is read from BRANNIC_OCR_SECRET_ID / BRANNIC_OCR_SECRET_KEY
in the stand-in's environment when it starts; it is never printed.

Answers: a table from the lower-case hex SHA-256 of the request's
ImageBase64 text (or "*" for any other image) to a planned answer:
    {"TextDetections": [...]}          a canned answer
    {"Error": {"Code": .., "Message": ..}}   an error answer
    {"Malformed": "<raw text>"}        a body that is not JSON
    {"Status": 500, "Body": "<raw>"}   a raw HTTP status and body
An image without an entry (and no "*") gets an empty TextDetections list.

Control endpoints (not part of the service):
    POST /_answers   replace the answer table with the JSON body
    GET  /_count     {"count": n, "last": {...}}: OCR requests seen so far,
                     and what the last one carried (body fields, action,
                     version, region, whether its signature checked out)
    POST /_reset     set the counter to 0
    POST /_shutdown  stop the service

It stops by itself after --idle-timeout seconds (default 300) without a
request, and when the process that started it goes away.
"""

import argparse
import hashlib
import hmac
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACTION = "GeneralBasicOCR"
VERSION = "2018-11-19"
REGION = "ap-guangzhou"
SCHEME = "BRANNIC-HMAC-SHA256"


class State:
    def __init__(self, answers, secret_id, secret_key):
        self.lock = threading.Lock()
        self.answers = answers
        self.secret_id = secret_id
        self.secret_key = secret_key
        self.count = 0
        self.last = None
        self.last_activity = time.monotonic()


def parse_authorization(value):
    """'SCHEME Credential=a, Timestamp=b, Signature=c' -> dict, or None."""
    if not value or not value.startswith(SCHEME + " "):
        return None
    fields = {}
    for part in value[len(SCHEME) + 1:].split(","):
        key, sep, val = part.strip().partition("=")
        if not sep:
            return None
        fields[key] = val
    return fields


def expected_signature(secret_key, timestamp, body):
    to_sign = "\n".join([ACTION, VERSION, REGION, timestamp, hashlib.sha256(body).hexdigest()])
    return hmac.new(secret_key.encode(), to_sign.encode(), hashlib.sha256).hexdigest()


def make_handler(state, server_ref):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # requests carry credentials: print nothing
            pass

        def _send(self, status, body, content_type="application/json"):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _json(self, status, obj):
            self._send(status, json.dumps(obj))

        def _body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def do_GET(self):
            state.last_activity = time.monotonic()
            if self.path == "/_count":
                with state.lock:
                    self._json(200, {"count": state.count, "last": state.last})
                return
            self._json(404, {"error": "not found"})

        def do_POST(self):
            state.last_activity = time.monotonic()
            body = self._body()
            if self.path == "/_answers":
                try:
                    answers = json.loads(body)
                except ValueError:
                    self._json(400, {"error": "answers must be JSON"})
                    return
                with state.lock:
                    state.answers = answers
                self._json(200, {"ok": True})
                return
            if self.path == "/_reset":
                with state.lock:
                    state.count = 0
                    state.last = None
                self._json(200, {"ok": True})
                return
            if self.path == "/_shutdown":
                self._json(200, {"ok": True})
                threading.Thread(target=server_ref[0].shutdown, daemon=True).start()
                return
            self._ocr(body)

        def _error(self, code, message, status=200):
            self._json(status, {"Response": {"Error": {"Code": code, "Message": message},
                                              "RequestId": "standin"}})

        def _ocr(self, body):
            auth = parse_authorization(self.headers.get("Authorization"))
            timestamp = self.headers.get("X-TC-Timestamp", "")
            signed = bool(
                auth and state.secret_id and state.secret_key
                and auth.get("Credential") == state.secret_id
                and auth.get("Timestamp") == timestamp
                and hmac.compare_digest(auth.get("Signature", ""),
                                        expected_signature(state.secret_key, timestamp, body)))
            try:
                request = json.loads(body)
            except ValueError:
                request = None
            with state.lock:
                state.count += 1
                state.last = {
                    "fields": sorted(request.keys()) if isinstance(request, dict) else None,
                    "action": self.headers.get("X-TC-Action"),
                    "version": self.headers.get("X-TC-Version"),
                    "region": self.headers.get("X-TC-Region"),
                    "signed": signed,
                }
                answers = state.answers
            if not signed:
                self._error("AuthFailure.SignatureFailure",
                            "The provided credentials could not be validated.")
                return
            if (self.headers.get("X-TC-Action") != ACTION
                    or self.headers.get("X-TC-Version") != VERSION
                    or self.headers.get("X-TC-Region") != REGION):
                self._error("InvalidAction", "The action, version or region is not served here.")
                return
            if not isinstance(request, dict) or not isinstance(request.get("ImageBase64"), str):
                self._error("InvalidParameter", "ImageBase64 is missing.")
                return
            key = hashlib.sha256(request["ImageBase64"].encode()).hexdigest()
            planned = answers.get(key, answers.get("*", {"TextDetections": []}))
            if "Malformed" in planned:
                self._send(200, planned["Malformed"], "text/plain")
            elif "Status" in planned:
                self._send(int(planned["Status"]), planned.get("Body", ""), "text/plain")
            elif "Error" in planned:
                self._error(planned["Error"].get("Code", "InternalError"),
                            planned["Error"].get("Message", ""))
            else:
                self._json(200, {"Response": {"TextDetections": planned.get("TextDetections", []),
                                              "Language": "zh", "RequestId": "standin"}})

    return Handler


def watchdog(state, server, idle_timeout, parent):
    while True:
        time.sleep(0.5)
        if os.getppid() != parent or time.monotonic() - state.last_activity > idle_timeout:
            server.shutdown()
            return


def main():
    parser = argparse.ArgumentParser(description="OCR web-service stand-in for tests")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--answers")
    parser.add_argument("--idle-timeout", type=float, default=300.0)
    args = parser.parse_args()

    answers = {}
    if args.answers:
        with open(args.answers, encoding="utf-8") as f:
            answers = json.load(f)
    state = State(answers, os.environ.get("BRANNIC_OCR_SECRET_ID", ""),
                  os.environ.get("BRANNIC_OCR_SECRET_KEY", ""))
    server_ref = [None]
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(state, server_ref))
    server.daemon_threads = True
    server_ref[0] = server
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file, "w", encoding="utf-8") as f:
            f.write(str(port))
    print("PORT %d" % port, flush=True)
    threading.Thread(target=watchdog, args=(state, server, args.idle_timeout, os.getppid()),
                     daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    print("STOPPED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
