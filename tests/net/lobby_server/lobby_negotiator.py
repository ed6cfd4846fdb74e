"""A player that negotiates a match for another program, as a front end does.

It connects to the lobby server on 127.0.0.1:PORT as "Cy", joins the room
named ROOM with the bind 0.0.0.0:BIND, readies, and when the server's launch
arrives writes the launch hand-off record to OUT (through a temporary file)
from the messages it received: its seat (the join answer), the room as last
seen and the launch. It then stays connected until TIMEOUT seconds have
passed since it started, so the room keeps its seat. The join carries the
disc fingerprint DISC_FP names in the environment (what the program it
negotiates for answers to an identity query).

    lobby_negotiator.py PORT ROOM BIND OUT [TIMEOUT]
"""
import base64
import json
import os
import socket
import struct
import sys
import time

port, room_name, bind, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
deadline = time.time() + (float(sys.argv[5]) if len(sys.argv) > 5 else 120.0)


def say(text):
    print("negotiator: " + text, file=sys.stderr, flush=True)


def send(sock, obj):
    payload = json.dumps(obj, separators=(",", ":")).encode()
    key = os.urandom(4)
    n = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n <= 125 else bytes([0x80 | 126]) + struct.pack(">H", n))
    sock.sendall(head + key + bytes(b ^ key[i & 3] for i, b in enumerate(payload)))


def frames(buf):
    """Complete server frames in buf: ([(opcode, payload)], rest)."""
    out = []
    while len(buf) >= 2:
        n, i = buf[1] & 127, 2
        if n == 126:
            if len(buf) < 4:
                break
            n, i = struct.unpack(">H", buf[2:4])[0], 4
        elif n == 127:
            if len(buf) < 10:
                break
            n, i = struct.unpack(">Q", buf[2:10])[0], 10
        if len(buf) < i + n:
            break
        out.append((buf[0] & 15, buf[i:i + n]))
        buf = buf[i + n:]
    return out, buf


def main():
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /lobby HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += sock.recv(4096)
    status, buf = buf.split(b"\r\n\r\n", 1)
    if not status.startswith(b"HTTP/1.1 101"):
        say("the server refused the upgrade")
        return 1
    sock.settimeout(0.2)
    pid, seat, room, recorded, last_list = "", None, None, False, 0.0
    while time.time() < deadline:
        try:
            data = sock.recv(65536)
            if not data:
                say("the server closed the connection")
                return 0 if recorded else 1
            buf += data
        except socket.timeout:
            pass
        got, buf = frames(buf)
        for opcode, payload in got:
            if opcode == 9:  # a ping: answered, as a client that reads does
                key = os.urandom(4)
                sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + key +
                             bytes(b ^ key[i & 3] for i, b in enumerate(payload)))
            if opcode != 1:
                continue
            m = json.loads(payload.decode())
            op = m.get("op")
            if op == "welcome":
                pid = m.get("player_id", "")
                send(sock, {"op": "hello", "display_name": "Cy"})
            elif op == "lobby_list" and seat is None:
                for r in m.get("lobbies", []):
                    if r.get("name") == room_name:
                        send(sock, {"op": "join", "lobby_id": r["lobby_id"], "guest_bind": "0.0.0.0:%d" % bind,
                                    "game_version": "0.2.0", "disc_fp": os.environ.get("DISC_FP", "")})
                        seat = {}
            elif op == "joined":
                seat = m
                send(sock, {"op": "set_ready", "ready": True})
                say("joined %s as %s" % (m.get("lobby_id"), pid))
            elif op == "lobby_update":
                room = m
            elif op == "launch" and not recorded:
                record = {"handoff_player_id": pid, "handoff_lobby_url": "ws://127.0.0.1:%d/lobby" % port,
                          "handoff_server_ip": "127.0.0.1", "handoff_bind": "0.0.0.0:%d" % bind,
                          "handoff_seat": seat, "handoff_launch": m}
                if room:
                    record["handoff_room"] = room
                with open(out + ".tmp", "w") as f:
                    json.dump(record, f)
                os.rename(out + ".tmp", out)
                recorded = True
                say("launch recorded in " + out)
        if pid and seat is None and time.time() - last_list > 0.5:
            send(sock, {"op": "list", "game_version": "0.2.0"})
            last_list = time.time()
    return 0 if recorded else 1


sys.exit(main())
