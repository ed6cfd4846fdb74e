"""A lobby server for the tests, on 127.0.0.1 only.

Mode "lobby" keeps rooms for any number of clients (welcome, hello, list,
create, join, leave, set_ready, start -> launch, chat, server_chat,
seat_move, signal relay, TURN credentials from LOBBY_TURN
"host:port:user:password", and quick match: one ruleset, a UDP probe echo,
two queued players found, accepted and seated in a new room); every other mode scripts one connection to show the client a
particular answer. Every text frame received is appended to LOG, one JSON
per line. The server stops by itself after TIMEOUT seconds.

With CERT and KEY it speaks TLS (wss://) and also answers the account's
session requests (POST /auth/challenge, /auth/session) on the same port.
LOBBY_BIND in the environment picks the address (127.0.0.1 by default; a
test's own namespace may give another).

Quick match pairs only players of one game and one disc fingerprint. With
LOBBY_DISC_FP=required a create, join or queue request without a
well-formed fingerprint (64 lower-case hexadecimal digits) is refused with
"need_disc_fp", and a join with another disc than the room's with
"disc_mismatch". LOBBY_QUICK_PORTS="host:guest" names the ports the
players of a quick-match room bind (7777 and 7778 by default).
LOBBY_LAUNCH_TRANSPORT names the launch's transport ("udp" by default;
"host" for a room whose host relays, over ICE when its caps say so).
LOBBY_PING_MS pings every connection of mode "lobby" that often; one that
leaves LOBBY_PING_MISSES pings in a row (3 by default) unanswered is closed
and leaves its room, as a server does with a client that stopped reading
(logged as "ping_timeout").
LOBBY_MATCH_CHAT is a chat line a third member, "Cy", sends to a room 4 s
after its start, while the match plays (logged as "match_chat").
"""
import base64
import hashlib
import json
import os
import select
import socket
import ssl
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
mode, log_path = sys.argv[1], sys.argv[2]
timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
tls = None
if len(sys.argv) > 5:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[4], sys.argv[5])
deadline = time.time() + timeout


def log(obj):
    with open(log_path, "a") as f:
        f.write(json.dumps(obj) + "\n")


def frame(opcode, payload, mask=False, len64=False):
    n = len(payload)
    head = bytes([0x80 | opcode])
    mbit = 0x80 if mask else 0
    if len64:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    elif n <= 125:
        head += bytes([mbit | n])
    elif n <= 65535:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if mask:
        key = b"\x01\x02\x03\x04"
        payload = bytes(b ^ key[i & 3] for i, b in enumerate(payload))
        head += key
    return head + payload


def text(obj):
    return frame(1, json.dumps(obj, separators=(",", ":")).encode())


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.upgraded = False
        self.key = None
        self.pid = ""
        self.name = ""
        self.room = None
        self.ready = False
        self.bind_port = 0
        self.seat = 0
        self.game = {}
        self.unanswered = 0
        self.pinged = 0.0

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def read_frames(self):
        """Complete client frames as (opcode, payload)."""
        out = []
        while len(self.buf) >= 2:
            b0, b1 = self.buf[0], self.buf[1]
            n = b1 & 127
            i = 2
            if n == 126:
                if len(self.buf) < 4:
                    break
                n = struct.unpack(">H", self.buf[2:4])[0]
                i = 4
            elif n == 127:
                if len(self.buf) < 10:
                    break
                n = struct.unpack(">Q", self.buf[2:10])[0]
                i = 10
            masked = b1 & 0x80
            need = i + (4 if masked else 0) + n
            if len(self.buf) < need:
                break
            key = self.buf[i:i + 4] if masked else b"\0\0\0\0"
            data = self.buf[i + (4 if masked else 0):need]
            data = bytes(b ^ key[k & 3] for k, b in enumerate(data))
            out.append((b0 & 15, data, bool(masked)))
            self.buf = self.buf[need:]
        return out


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def upgrade_answer(conn, request):
    lines = request.split("\r\n")
    log({"request_line": lines[0]})
    for l in lines[1:]:
        if l.lower().startswith("sec-websocket-key:"):
            conn.key = l.split(":", 1)[1].strip()
    acc = accept_value(conn.key or "")
    if mode == "badkey":
        acc = accept_value("not-the-key")
    status = "HTTP/1.1 101 Switching Protocols" if mode != "no101" else "HTTP/1.1 400 Bad Request (not 101)"
    return (status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + acc +
            "\r\n\r\n").encode()


rooms = {}
conns = []
next_id = [1]
queue = []        # connections waiting for a quick match
matches = {}      # match id -> {"players": [conn, conn], "accepted": set()}
probe_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe_sock.bind(("127.0.0.1", 0))


def room_members(room):
    return [c for c in conns if c.room == room["id"]]


def seat_of(c):
    return c.seat


def bind_port(text, default):
    """The port of a client's bind text ("0.0.0.0:7777"), or `default`."""
    try:
        port = int(str(text).rsplit(":", 1)[1])
    except (IndexError, ValueError):
        return default
    return port if 0 < port < 65536 else default


def room_view(room, op):
    members = room_members(room)
    # The match's endpoints: every player is on this machine, at the port
    # it binds (the host's and the first guest's).
    guests = [m for m in sorted(members, key=seat_of) if m.pid != room["host"]]
    guest_port = (guests[0].bind_port or 7778) if guests else 7778
    slots = [{"slot": m.seat, "player_id": m.pid, "display_name": m.name, "ready": m.ready,
              "bios_offer": {"can_openbios": True, "can_scph1001": False, "prefer": "openbios", "retail_crc": ""}}
             for m in sorted(members, key=seat_of)]
    host = room["host"]
    view = {"op": op, "lobby_id": room["id"], "host_player_id": host, "player_count": len(members),
            "max_slots": room["max_slots"], "host_endpoint": "127.0.0.1:%d" % room["host_port"],
            "guest_endpoint": "127.0.0.1:%d" % guest_port,
            "all_ready": all(m.ready or m.pid == host for m in members) and len(members) > 1,
            "session_id": room["session"], "slots": slots}
    if room.get("match_caps"):
        view["match_caps"] = room["match_caps"]
    return view


def new_room(host_conn, name, m):
    rid = "room%d" % next_id[0]
    next_id[0] += 1
    rooms[rid] = {"id": rid, "name": name, "game_name": m.get("game_name", ""),
                  "game_version": m.get("game_version", ""), "password": m.get("password", ""),
                  "max_slots": m.get("max_slots", 2), "host": host_conn.pid, "session": 1,
                  "host_port": bind_port(m.get("host_bind"), 7777), "match_caps": m.get("match_caps"),
                  "disc_fp": m.get("disc_fp", "")}
    return rooms[rid]


def disc_fp_ok(fp):
    return isinstance(fp, str) and len(fp) == 64 and all(ch in "0123456789abcdef" for ch in fp)


def disc_refused(c, fp):
    """True (after telling the client) when the server needs a fingerprint it did not get."""
    if os.environ.get("LOBBY_DISC_FP") == "required" and not disc_fp_ok(fp):
        c.send(text({"op": "error", "code": "need_disc_fp"}))
        return True
    return False


def quick_ports():
    try:
        host, guest = (int(p) for p in os.environ.get("LOBBY_QUICK_PORTS", "").split(":"))
        return host, guest
    except ValueError:
        return 7777, 7778


def automatch_message(c, m):
    op = m.get("op")
    if op == "automatch_rulesets":
        c.send(text({"op": "automatch_rulesets_ok", "rulesets": [{"id": "duel", "label": "Duel",
                                                                  "caps_summary": "two players"}],
                     "probe": {"endpoint": "127.0.0.1:%d" % probe_sock.getsockname()[1], "magic": 1234}}))
    elif op == "automatch_queue":
        if c in queue:
            c.send(text({"op": "error", "code": "already_queued"}))
            return
        c.game = m["titles"][0]
        if disc_refused(c, c.game.get("disc_fp")):
            return
        queue.append(c)

        def same(x):
            return (x.game.get("game_name"), x.game.get("disc_fp")) == (c.game.get("game_name"), c.game.get("disc_fp"))
        pool = [x for x in queue if same(x)]
        c.send(text({"op": "automatch_queued", "ticket_id": "t%d" % next_id[0], "titles": [{"pool": len(pool)}]}))
        next_id[0] += 1
        if len(pool) >= 2:
            a, b = pool[0], pool[1]
            queue.remove(a)
            queue.remove(b)
            mid = "m%d" % next_id[0]
            next_id[0] += 1
            matches[mid] = {"players": [a, b], "accepted": set()}
            for x, other in ((a, b), (b, a)):
                x.send(text({"op": "automatch_found", "match_id": mid, "ruleset_id": "duel", "ruleset_label": "Duel",
                             "opponent": {"handle": other.name, "country": "de"}, "accept_secs": 20}))
    elif op == "automatch_cancel":
        if c in queue:
            queue.remove(c)
        c.send(text({"op": "automatch_cancelled", "reason": "user"}))
    elif op == "automatch_accept":
        mt = matches.get(m.get("match_id"))
        if not mt or c not in mt["players"]:
            return
        if not m.get("accept"):
            for x in mt["players"]:
                x.send(text({"op": "automatch_cancelled", "reason": "declined"}))
            del matches[m["match_id"]]
            return
        mt["accepted"].add(c.pid)
        c.send(text({"op": "automatch_accept_ok", "accept": True}))
        if len(mt["accepted"]) == 2:
            a, b = mt["players"]
            host_port, guest_port = quick_ports()
            r = new_room(a, "Quick match", {"game_name": a.game.get("game_name", ""),
                                            "game_version": a.game.get("game_version", ""),
                                            "disc_fp": a.game.get("disc_fp", ""),
                                            "host_bind": "0.0.0.0:%d" % host_port})
            for seat, x in enumerate((a, b)):
                x.room, x.seat, x.ready = r["id"], seat, False
            b.bind_port = guest_port
            for x in (a, b):
                view = room_view(r, "joined")
                view["local_slot"] = x.seat
                x.send(text(view))
            broadcast_room(r)
            del matches[m["match_id"]]
    elif op == "automatch_rtt":
        c.send(text({"op": "automatch_rtt_ok"}))


def broadcast_room(room):
    for m in room_members(room):
        m.send(text(room_view(room, "lobby_update")))


def lobby_list():
    lobbies = [{"lobby_id": r["id"], "name": r["name"], "game_name": r["game_name"],
                "game_version": r["game_version"], "player_count": len(room_members(r)),
                "host_endpoint": "127.0.0.1:%d" % r["host_port"],
                "max_slots": r["max_slots"], "has_password": bool(r["password"])} for r in rooms.values()]
    players = [{"display_name": c.name, "lobby_id": c.room or ""} for c in conns if c.pid]
    return {"op": "lobby_list", "lobbies": lobbies, "players": players}


def lobby_message(c, m):
    op = m.get("op")
    if op == "hello":
        c.name = m.get("display_name", "")
    elif op == "list":
        c.send(text(lobby_list()))
    elif op.startswith("automatch_"):
        automatch_message(c, m)
    elif op == "get_turn_credentials":
        turn = os.environ.get("LOBBY_TURN", "")
        if turn:
            host, port, user, password = turn.split(":")
            c.send(text({"op": "turn_credentials", "ok": True, "stun_host": host, "stun_port": int(port),
                         "turn_host": host, "turn_port": int(port), "username": user, "password": password,
                         "ttl_secs": 600}))
        else:
            c.send(text({"op": "turn_credentials", "ok": False, "error": "no_turn"}))
    elif op == "signal":
        r = rooms.get(c.room)
        if not r:
            return
        out = {"op": "signal", "type": m.get("type", 0), "flag": m.get("flag", 0), "text": m.get("text", ""),
               "from_player_id": c.pid}
        to = m.get("to_player_id", "")
        for x in room_members(r):
            if x is not c and (not to or x.pid == to):
                x.send(text(out))
    elif op == "set_match_caps":
        r = rooms.get(c.room)
        if r and r["host"] == c.pid:
            r["match_caps"] = m.get("match_caps")
            broadcast_room(r)
    elif op == "create":
        if disc_refused(c, m.get("disc_fp")):
            return
        r = new_room(c, m.get("name", ""), m)
        rid = r["id"]
        c.room, c.seat, c.ready = rid, 0, False
        view = room_view(rooms[rid], "created")
        view["local_slot"] = 0
        c.send(text(view))
    elif op == "join":
        r = rooms.get(m.get("lobby_id"))
        if not r:
            c.send(text({"op": "error", "code": "gone"}))
            return
        if r["password"] and r["password"] != m.get("password"):
            c.send(text({"op": "error", "code": "bad_password"}))
            return
        if disc_refused(c, m.get("disc_fp")):
            return
        if os.environ.get("LOBBY_DISC_FP") == "required" and m.get("disc_fp") != r["disc_fp"]:
            c.send(text({"op": "error", "code": "disc_mismatch"}))
            return
        taken = {x.seat for x in room_members(r)}
        seat = next(s for s in range(8) if s not in taken)
        if seat >= r["max_slots"]:
            c.send(text({"op": "error", "code": "full"}))
            return
        c.room, c.seat, c.ready = r["id"], seat, False
        c.bind_port = bind_port(m.get("guest_bind"), 7778)
        view = room_view(r, "joined")
        view["local_slot"] = seat
        c.send(text(view))
        broadcast_room(r)
    elif op == "leave":
        r = rooms.get(c.room)
        c.room = None
        if r:
            if r["host"] == c.pid:
                for x in room_members(r):
                    x.room = None
                    x.send(text({"op": "lobby_closed"}))
                del rooms[r["id"]]
            else:
                broadcast_room(r)
    elif op == "set_ready":
        c.ready = bool(m.get("ready"))
        r = rooms.get(c.room)
        if r:
            broadcast_room(r)
    elif op == "chat":
        r = rooms.get(c.room)
        if r:
            for x in room_members(r):
                x.send(text({"op": "chat", "text": m.get("text", ""), "from": c.name, "from_player_id": c.pid,
                             "mid": "m%d" % next_id[0]}))
                next_id[0] += 1
    elif op == "server_chat":
        for x in conns:
            if x.pid:
                x.send(text({"op": "server_chat", "text": m.get("text", ""), "from": c.name,
                             "from_player_id": c.pid, "mid": "s%d" % next_id[0]}))
        next_id[0] += 1
    elif op == "start":
        r = rooms.get(c.room)
        if not r or r["host"] != c.pid:
            c.send(text({"op": "error", "code": "not_host"}))
            return
        for x in room_members(r):
            view = room_view(r, "launch")
            view["transport"] = os.environ.get("LOBBY_LAUNCH_TRANSPORT", "udp")
            if "match_caps" in m:
                view["match_caps"] = m["match_caps"]
                if m["match_caps"].get("relay_via") == "ice":
                    view["relay_via"] = "ice"
            x.send(text(view))
        if os.environ.get("LOBBY_MATCH_CHAT"):
            match_chats.append((time.time() + 4.0, r["id"]))


# Chat lines of a third member still to send: (when, room id).
match_chats = []


def send_match_chats():
    now = time.time()
    for due in [x for x in match_chats if x[0] <= now]:
        match_chats.remove(due)
        r = rooms.get(due[1])
        if not r:
            continue
        line = os.environ["LOBBY_MATCH_CHAT"]
        for x in room_members(r):
            x.send(text({"op": "chat", "text": line, "from": "Cy", "from_player_id": "p99",
                         "mid": "m%d" % next_id[0]}))
            next_id[0] += 1
        log({"match_chat": line, "to": [x.pid for x in room_members(r)]})


def http_answer(c, req):
    """The account's requests: a session for anyone (the test's secret)."""
    head, _, body = req.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    n = 0
    for l in lines[1:]:
        if l.lower().startswith("content-length:"):
            n = int(l.split(":", 1)[1])
    if len(body) < n:
        return False
    path = lines[0].split(" ")[1] if " " in lines[0] else ""
    log({"http": path})
    answer = {"/auth/challenge": {"nonce": "n-1"},
              "/auth/session": {"session": "S1", "handle": "Racer"}}.get(path)
    data = json.dumps(answer).encode() if answer else b""
    status = "200 OK" if answer else "404 Not Found"
    c.send(("HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(data))).encode() + data)
    return True


def handle_open(c):
    if mode == "lobby":
        c.pid = "p%d" % next_id[0]
        next_id[0] += 1
        c.send(text({"op": "welcome", "player_id": c.pid}))
    elif mode in ("welcome", "badkey", "no101"):
        c.send(text({"op": "welcome", "player_id": "p1"}))
    elif mode == "ping":
        c.send(frame(9, b"are-you-there"))
    elif mode == "big":
        for n in (4092, 40000):
            body = json.dumps({"op": "chat", "text": "x" * 200, "pad": "y" * 10})
            pad = n - len(body) - len(',"fill":""')
            msg = body[:-1] + ',"fill":"' + "z" * pad + '"}'
            assert len(msg) == n
            c.send(frame(1, msg.encode()))
    elif mode == "toolarge":
        c.send(frame(1, b'{"op":"chat","text":"' + b"a" * 70000 + b'"}'))
    elif mode == "masked":
        c.send(frame(1, b'{"op":"chat","text":"masked"}', mask=True))
        time.sleep(0.2)
        c.send(text({"op": "chat", "text": "after"}))
    elif mode == "len64":
        c.send(frame(1, b'{"op":"chat","text":"long form"}', len64=True))
    elif mode == "rooms100":
        lobbies = [{"lobby_id": "r%d" % i, "name": "Room %d" % i, "game_version": "0.2.0"} for i in range(100)]
        c.send(text({"op": "lobby_list", "lobbies": lobbies}))
    elif mode == "junk":
        # Malformed and unknown messages first, then one the client takes.
        for bad in (b'{"op":"chat","text":', b'not json at all', b'[1,2,3]', b'{"op":"no_such_op","x":1}',
                    b'{"op":42}', b'\xff\xfe{"op":"chat"}'):
            c.send(frame(1, bad))
        c.send(text({"op": "chat", "text": "after the junk"}))
    elif mode == "fragments":
        # One chat in three frames with a ping between them, then a text
        # that is not UTF-8 (refused), then one more chat.
        msg = json.dumps({"op": "chat", "text": "in three parts"}).encode()
        c.send(bytes([0x01, 10]) + msg[:10])
        c.send(frame(9, b"mid"))
        c.send(bytes([0x00, 10]) + msg[10:20])
        c.send(bytes([0x80, len(msg) - 20]) + msg[20:])
        c.send(frame(1, '{"op":"chat","text":"caf\u00e9"}'.encode("utf-8")[:-4] + b"\xc3\x28\"}"))
        c.send(text({"op": "chat", "text": "after"}))
    elif mode == "unbegun":
        c.send(bytes([0x80, 2]) + b"{}")
    elif mode == "huge":
        c.send(frame(1, b'{"op":"chat","text":"' + b"a" * (1 << 20) + b'"}'))
    elif mode == "close":
        c.send(frame(8, b"\x03\xe8"))


ping_every = float(os.environ.get("LOBBY_PING_MS", "0")) / 1000.0
ping_misses = int(os.environ.get("LOBBY_PING_MISSES", "3"))


def drop(c):
    if c in queue:
        queue.remove(c)
    if c.room in rooms:
        r0 = rooms[c.room]
        c.room = None
        broadcast_room(r0)
    conns.remove(c)
    c.sock.close()


def ping_all():
    now = time.time()
    for c in list(conns):
        if not c.upgraded or now - c.pinged < ping_every:
            continue
        if c.unanswered >= ping_misses:
            log({"ping_timeout": c.pid})
            drop(c)
            continue
        c.pinged = now
        c.unanswered += 1
        c.send(frame(9, b"keepalive"))


def main():
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((os.environ.get("LOBBY_BIND", "127.0.0.1"), 0))
    ls.listen(8)
    print(ls.getsockname()[1], flush=True)
    while time.time() < deadline:
        if ping_every > 0 and mode == "lobby":
            ping_all()
        send_match_chats()
        socks = [ls, probe_sock] + [c.sock for c in conns]
        r, _, _ = select.select(socks, [], [], 0.1)
        for s in r:
            if s is probe_sock:
                data, addr = probe_sock.recvfrom(64)
                probe_sock.sendto(data, addr)
                continue
            if s is ls:
                cs, _ = ls.accept()
                if tls:
                    cs.settimeout(5)
                    try:
                        cs = tls.wrap_socket(cs, server_side=True)
                    except (ssl.SSLError, OSError) as e:
                        log({"tls_error": str(e)})
                        cs.close()
                        continue
                    cs.settimeout(None)
                conns.append(Conn(cs))
                continue
            c = next(x for x in conns if x.sock is s)
            try:
                data = s.recv(65536)
                while tls and data and s.pending():
                    data += s.recv(65536)
            except OSError:
                data = b""
            if not data:
                drop(c)
                continue
            c.buf += data
            if not c.upgraded:
                if b"\r\n\r\n" not in c.buf:
                    continue
                if c.buf.startswith(b"POST "):
                    if http_answer(c, c.buf):
                        conns.remove(c)
                        s.close()
                    continue
                req, c.buf = c.buf.split(b"\r\n\r\n", 1)
                answer = upgrade_answer(c, req.decode(errors="replace"))
                c.upgraded = True
                if mode == "slow101":
                    time.sleep(0.5)
                if mode == "onepacket":
                    answer += text({"op": "welcome", "player_id": "p1"})
                    c.send(answer)
                    continue
                c.send(answer)
                handle_open(c)
                continue
            for opcode, payload, masked in c.read_frames():
                if opcode == 1:
                    m = json.loads(payload.decode())
                    m["_masked"] = masked
                    log(m)
                    if mode == "lobby":
                        lobby_message(c, m)
                elif opcode == 10:
                    c.unanswered = 0
                    log({"pong": payload.decode(), "from": c.pid, "_masked": masked})
                elif opcode == 8:
                    pass


main()
