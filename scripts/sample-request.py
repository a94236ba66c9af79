#!/usr/bin/python3
"""A sample peer: asks a TOLVA Keld Server for one patient's record and prints the answer.

usage: sample-request.py [--host H] [--port P] [--login L] [--channel C] [--cid CID]
                         [--requester ID] [--decoder PATH] [--timeout S]

It subscribes to the channel topic and to its own private topic, pings until the server
answers PONG (so it knows the server listens), sends "EMR-REQUEST-CID:<cid>:<requester>",
then prints every text that comes back: the START/ERROR/NODATA texts of the channel and, for
each "EMR-RESPONSE-CID-CDS:" text of the private topic, the table decoded by the decoder
tool. It ends after the closing "EMR-RESPONSE-CID-DONE:" text, after NODATA or ERROR with
nothing further, or after the time-out (exit status 1).
"""
import argparse
import os
import queue
import subprocess
import sys
import time
import uuid

import stomp


class Collector(stomp.ConnectionListener):
    def __init__(self):
        self.texts = queue.Queue()

    def on_message(self, frame):
        self.texts.put((frame.headers.get("destination", ""), frame.body))


def decode(decoder, text):
    if not decoder or not os.access(decoder, os.X_OK):
        return "  (%d bytes; no decoder at %s)" % (len(text), decoder)
    done = subprocess.run([decoder], input=text.encode("utf-8"), capture_output=True)
    out = done.stdout.decode("utf-8", "replace").rstrip()
    if done.returncode != 0:
        out += "\n  decoder failed: " + done.stderr.decode("utf-8", "replace").strip()
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=61613)
    p.add_argument("--login", default="pel")
    p.add_argument("--channel", default="test")
    p.add_argument("--cid", default="3100000000250")
    p.add_argument("--requester", default="sample-" + uuid.uuid4().hex[:8])
    p.add_argument("--decoder", default=os.path.join(root, "build", "tools", "tolva-decode"))
    p.add_argument("--timeout", type=float, default=120)
    a = p.parse_args()

    channel = "/topic/tolva-pelmo-sarn-" + a.channel
    private = "/topic/tolva-pelmo-sarn-private-" + a.requester
    collector = Collector()
    conn = stomp.Connection([(a.host, a.port)], heartbeats=(0, 0), vhost="/")
    conn.set_listener("collector", collector)
    conn.connect(a.login, a.login, wait=True)
    conn.subscribe(destination=channel, id="channel", ack="auto")
    conn.subscribe(destination=private, id="private", ack="auto")

    deadline = time.monotonic() + a.timeout

    def next_text(wait):
        try:
            return collector.texts.get(timeout=wait)
        except queue.Empty:
            return None, None

    # The server may still be connecting: ping until it answers.
    print("Waiting for the server on channel %r ..." % a.channel, flush=True)
    while True:
        if time.monotonic() > deadline:
            print("No PONG from the server within %.0f s" % a.timeout, file=sys.stderr)
            return 1
        conn.send(destination=channel, body="PING", content_type="text/plain")
        until = time.monotonic() + 1.0
        pong = None
        while time.monotonic() < until and pong is None:
            _, text = next_text(0.2)
            if text and text.startswith("PONG:"):
                pong = text
        if pong:
            print(pong, flush=True)
            break

    request = "EMR-REQUEST-CID:%s:%s" % (a.cid, a.requester)
    print("Sending " + request, flush=True)
    conn.send(destination=channel, body=request, content_type="text/plain")
    tables = 0
    while time.monotonic() < deadline:
        destination, text = next_text(0.5)
        if text is None:
            continue
        kind = text.split(":", 1)[0]
        if kind in ("EMR-RESPONSE-CID-START", "EMR-RESPONSE-CID-NODATA", "EMR-RESPONSE-CID-ERROR"):
            if text.split(":")[1:2] != [a.cid]:
                continue
            print(text, flush=True)
            if kind == "EMR-RESPONSE-CID-NODATA":
                conn.disconnect()
                return 0
        elif destination == private and kind == "EMR-RESPONSE-CID-CDS":
            tables += 1
            fields = text.split(":", 3)
            print("\n== %d: %s (%d characters)" % (tables, fields[2], len(text)), flush=True)
            print(decode(a.decoder, text), flush=True)
        elif destination == private and kind == "EMR-RESPONSE-CID-DONE":
            print("\n" + text + "  (%d tables)" % tables, flush=True)
            conn.disconnect()
            return 0
    print("The answer did not end within %.0f s" % a.timeout, file=sys.stderr)
    conn.disconnect()
    return 1


if __name__ == "__main__":
    sys.exit(main())
