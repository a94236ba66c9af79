#!/usr/bin/python3
"""A sample peer: asks a TOLVA Keld Server for one patient's record and prints the answer.

usage: sample-request.py [--host H] [--port P] [--login L] [--channel C] [--cid CID]
                         [--requester ID] [--decoder PATH] [--timeout S] [--linger S]

It subscribes to the channel topic and to its own private topic, pings until the server
answers PONG (so it knows the server listens), sends "EMR-REQUEST-CID:<cid>:<requester>",
then prints every text that comes back, in the order it arrives: the START, NODATA and
ERROR texts of the channel about this citizen ID and, for each "EMR-RESPONSE-CID-CDS:" text
of the private topic, the table decoded by the decoder tool, then the closing
"EMR-RESPONSE-CID-DONE:" text. The channel and the private topic are separate streams, so
START may come after the tables, and an ERROR saying that texts of the answer could not be
delivered comes after the rest: the peer keeps listening for --linger seconds after DONE
(and after an ERROR that nothing follows) to show them.

Exit status: 0 for a whole answer (or NODATA), 2 when an ERROR came, 1 when the answer did
not end within --timeout seconds.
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
    p.add_argument("--linger", type=float, default=2,
                   help="seconds to wait for late texts once the answer looks complete")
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
    done = error = nodata = False
    quiet_until = None  # once the answer looks complete: the end of the wait for late texts
    while True:
        now = time.monotonic()
        if quiet_until is not None and now >= quiet_until:
            break
        if now >= deadline:
            print("The answer did not end within %.0f s" % a.timeout, file=sys.stderr)
            conn.disconnect()
            return 1
        wait = min(0.5, deadline - now) if quiet_until is None else quiet_until - now
        destination, text = next_text(wait)
        if text is None:
            continue
        kind = text.split(":", 1)[0]
        if kind in ("EMR-RESPONSE-CID-START", "EMR-RESPONSE-CID-NODATA", "EMR-RESPONSE-CID-ERROR"):
            if destination != channel or text.split(":")[1:2] != [a.cid]:
                continue
            print(text, flush=True)
            nodata = nodata or kind == "EMR-RESPONSE-CID-NODATA"
            error = error or kind == "EMR-RESPONSE-CID-ERROR"
        elif destination == private and kind == "EMR-RESPONSE-CID-CDS":
            tables += 1
            fields = text.split(":", 3)
            print("\n== %d: %s (%d characters)" % (tables, fields[2], len(text)), flush=True)
            print(decode(a.decoder, text), flush=True)
        elif destination == private and kind == "EMR-RESPONSE-CID-DONE":
            print("\n" + text + "  (%d tables)" % tables, flush=True)
            done = True
        else:
            continue
        # NODATA and DONE end an answer, and an ERROR may be all there is; each is followed
        # by a wait of --linger seconds for a late text (START after the tables, an ERROR
        # about texts that could not be delivered), and every text restarts that wait.
        if nodata or done or error:
            quiet_until = time.monotonic() + a.linger
    conn.disconnect()
    return 2 if error else 0


if __name__ == "__main__":
    sys.exit(main())
