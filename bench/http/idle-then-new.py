#!/usr/bin/python3
"""Times new HTTP clients (one GET /json each, on a connection of its own) beside idle keep-alive
connections: <idle> of them from four loopback addresses (one GET each, then nothing), opened
first and held while the new clients run. Prints the new clients' answered count, median and
slowest time. Usage: idle-then-new.py <port> <idle> <new clients>"""
import socket
import statistics
import sys
import time

port, idle_count, new_count = (int(value) for value in sys.argv[1:4])
REQUEST = b"GET /json HTTP/1.1\r\nHost: bench\r\n\r\n"


def answered(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(4096)
        if not piece:
            return False
        data += piece
    return data.startswith(b"HTTP/1.1 200")


held = []
for i in range(idle_count):
    sock = socket.socket()
    sock.bind((f"127.0.0.{2 + i % 4}", 0))
    sock.connect(("127.0.0.1", port))
    sock.sendall(REQUEST)
    answered(sock)
    held.append(sock)
# Idle connections give way once they have been idle a second.
time.sleep(1.2 if idle_count else 0)
times = []
served = 0
for _ in range(new_count):
    start = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port)) as sock:
            sock.sendall(REQUEST)
            served += answered(sock)
    except OSError:
        pass
    times.append((time.perf_counter() - start) * 1000)
print(f"{served}/{new_count} {statistics.median(times):.2f} {max(times):.2f}")
