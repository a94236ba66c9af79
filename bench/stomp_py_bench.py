#!/usr/bin/python3
"""The bus figures of bench/bus_bench.cpp, done the same way with stomp.py (python3-stomp).

Publish: one connection splits and decodes 200 answer items and sends their 100 KB texts, timed until a subscriber on a
second connection has received all of them (5 rounds); publish_ms is the part until the
publisher's DISCONNECT receipt. Round trip: one connection publishes a
short text on a topic it subscribes to and waits for it, 2000 times (p50, p99).
Usage: bench/stomp_py_bench.py   (TOLVA_STOMP_HOST / TOLVA_STOMP_PORT / TOLVA_BROKER_LOGIN as for the tests)
"""
import base64
import os
import threading
import time
import uuid

import stomp

HOST = os.environ.get("TOLVA_STOMP_HOST", "127.0.0.1")
PORT = int(os.environ.get("TOLVA_STOMP_PORT", "61613"))
LOGIN = os.environ.get("TOLVA_BROKER_LOGIN") or "pel"
ITEMS, ITEM_BYTES, ROUNDS, ROUND_TRIPS = 200, 100 * 1024, 5, 2000


class Counter(stomp.ConnectionListener):
    def __init__(self):
        self.count = 0
        self.cond = threading.Condition()

    def on_message(self, frame):
        with self.cond:
            self.count += 1
            self.cond.notify_all()

    def wait_for(self, n, timeout=60):
        with self.cond:
            return self.cond.wait_for(lambda: self.count >= n, timeout)


def connect(listener=None):
    c = stomp.Connection12([(HOST, PORT)], vhost="/", heartbeats=(0, 1000))
    if listener:
        c.set_listener("", listener)
    c.connect(LOGIN, LOGIN, wait=True)
    return c


def subscriber(topic):
    counter = Counter()
    c = connect(counter)
    c.subscribe("/topic/" + topic, id=1, ack="auto")
    c.send("/topic/" + topic, "probe", content_type="text/plain")
    counter.wait_for(1, 5)
    return c, counter


def publish():
    topic = "tolva-bench-py-" + str(uuid.uuid4())
    sub, counter = subscriber(topic)
    # The same work as a send thread: answer items (topic ":" Base64 of the text), each split
    # and decoded before it is published.
    item = topic + ":" + base64.b64encode(b"x" * ITEM_BYTES).decode()
    expected, total, publish = 1, 0.0, 0.0
    for _ in range(ROUNDS):
        start = time.perf_counter()
        pub = connect()
        for _ in range(ITEMS):
            name, _, payload = item.partition(":")
            pub.send("/topic/" + name, base64.b64decode(payload), content_type="text/plain")
        pub.disconnect()  # waits for the broker's receipt: every frame was taken
        publish += time.perf_counter() - start
        expected += ITEMS
        counter.wait_for(expected)
        total += time.perf_counter() - start
    sub.disconnect()
    items = ROUNDS * ITEMS / total
    print(f"publish 100 KB items: {items:.0f} items/s, {items * ITEM_BYTES / 1e6:.1f} MB/s "
          f"(publish_ms {publish * 1000 / ROUNDS:.0f} per {ITEMS} items)")


def round_trip():
    topic = "tolva-bench-py-" + str(uuid.uuid4())
    c, counter = subscriber(topic)
    micros = []
    for i in range(ROUND_TRIPS):
        start = time.perf_counter()
        c.send("/topic/" + topic, "PING:10999", content_type="text/plain")
        counter.wait_for(i + 2, 5)
        micros.append((time.perf_counter() - start) * 1e6)
    c.disconnect()
    micros.sort()
    print(f"round trip short text: p50 {micros[len(micros) // 2]:.0f} us, "
          f"p99 {micros[len(micros) * 99 // 100]:.0f} us")


if __name__ == "__main__":
    publish()
    round_trip()
