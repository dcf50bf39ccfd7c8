#!/usr/bin/env python3
"""Writes the starting corpora (fuzz/corpus/<target>/) and dictionaries (fuzz/dict/<target>.dict) from
messages as the app, the host and the server send them. Pictures come from ImageMagick's
`convert`. Run it again after a wire format changes; reproducers of fixed findings live beside
the seeds under names starting with "regression-" and are kept."""
import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOM = "123456789"


def image(spec, size, fmt, extra=()):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "x." + fmt)
        subprocess.run(["convert", "-size", size, spec, *extra, "-strip", path], check=True)
        return open(path, "rb").read()


def records(items):
    """(tag, bytes) pairs in the harnesses' record form."""
    out = b""
    for tag, data in items:
        if isinstance(data, str):
            data = data.encode()
        out += bytes([tag]) + struct.pack("<I", len(data)) + data
    return out


def delta(full, width, height, rects):
    out = b"QVD1" + bytes([1 if full else 0, 0]) + struct.pack("<HHH", width, height, len(rects))
    for x, y, w, h, jpeg in rects:
        out += struct.pack("<HHHHI", x, y, w, h, len(jpeg)) + jpeg
    return out


def j(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def dict_entry(word):
    """libFuzzer's dictionary quoting: printable ASCII as is, other bytes (UTF-8, or Latin-1 for
    the binary markers written as \\xNN) escaped."""
    data = word.encode("latin-1") if all(ord(c) < 256 for c in word) else word.encode()
    out = ""
    for b in data:
        c = chr(b)
        if c in '"\\':
            out += "\\" + c
        elif 32 <= b < 127:
            out += c
        else:
            out += "\\x%02X" % b
    return '"' + out + '"'


def write(target, seeds, words):
    corpus = os.path.join(HERE, "corpus", target)
    os.makedirs(corpus, exist_ok=True)
    for name in os.listdir(corpus):
        if not name.startswith("regression-"):
            os.remove(os.path.join(corpus, name))
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    os.makedirs(os.path.join(HERE, "dict"), exist_ok=True)
    with open(os.path.join(HERE, "dict", target + ".dict"), "w") as f:
        for w in words:
            f.write(dict_entry(w) + "\n")


def main():
    keyframe = image("gradient:red-blue", "32x16", "jpg", ["-quality", "60"])
    rect = image("xc:green", "8x8", "jpg", ["-quality", "60"])
    shape = image("xc:rgba(255,0,0,0.5)", "16x16", "png")
    sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    candidate = {"candidate": "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",
                 "sdpMid": "0", "sdpMLineIndex": 0}
    card = {"deviceId": "3f1c2a9e-6b7d-4e58-9a0b-1c2d3e4f5a6b", "code": "987654321",
            "name": "Front desk", "platform": "windows", "presenceToken": "p" * 43}

    app_messages = {
        "peer-joined": {"type": "peer-joined", "room": ROOM},
        "peer-left": {"type": "peer-left", "room": ROOM},
        "consent": {"type": "consent", "room": ROOM, "mode": "fullControl", "allow": True},
        "consent-refused": {"type": "consent", "room": ROOM, "allow": False},
        "offer": {"type": "offer", "room": ROOM, "sdp": sdp},
        "answer": {"type": "answer", "room": ROOM, "sdp": sdp},
        "ice-candidate": {"type": "ice-candidate", "room": ROOM, "candidate": candidate},
        "mode-change": {"type": "mode-change", "room": ROOM, "mode": "guide"},
        "end": {"type": "end", "room": ROOM},
        "device-id": {"type": "device-id", "room": ROOM, "reason": card["deviceId"]},
        "pin": {"type": "pin", "room": ROOM, "reason": "REQUIRED"},
        "pin-trust": {"type": "pin", "room": ROOM, "reason": "TRUST?"},
        "ice-servers": {"type": "ice-servers", "room": ROOM, "iceServers": [
            {"urls": ["turn:127.0.0.1:3478?transport=udp"], "username": "1700000000:u",
             "credential": "c2VjcmV0"}]},
        "contact": {"type": "contact", "room": ROOM, "card": card},
        "resume-token": {"type": "resume-token", "room": ROOM, "reason": "r" * 43},
        "resumed": {"type": "resumed", "room": ROOM, "mode": "viewOnly"},
        "peer-away": {"type": "peer-away", "room": ROOM},
        "peer-back": {"type": "peer-back", "room": ROOM},
        "error": {"type": "error", "room": ROOM, "reason": "room-full"},
    }
    keys = ["type", "room", "role", "mode", "allow", "sdp", "candidate", "reason", "iceServers",
            "hostKey", "presenceToken", "card", "resume", "deviceId", "code", "name", "platform"]
    values = ["join", "peer-joined", "peer-left", "consent", "offer", "answer", "ice-candidate",
              "mode-change", "end", "device-id", "pin", "ice-servers", "contact", "resume-token",
              "resumed", "peer-away", "peer-back", "error", "host", "controller", "viewOnly",
              "guide", "fullControl", ROOM]
    json_words = ["{", "}", "[", "]", ":", ",", "null", "true", "false", "1e308", "-0", "\\u0000",
                  "\\ud800"]
    quoted = ['"%s"' % w for w in keys + values]
    write("signaling_app", {k: j(v) for k, v in app_messages.items()}, quoted + json_words)

    server_messages = {
        "join-host": {"type": "join", "room": ROOM, "role": "host", "hostKey": "k" * 44,
                      "presenceToken": "p" * 43},
        "join-controller": {"type": "join", "room": ROOM, "role": "controller"},
        "join-resume": {"type": "join", "room": ROOM, "role": "controller", "resume": "r" * 43},
        "consent": {"type": "consent", "room": ROOM, "mode": "guide", "allow": True},
        "offer": {"type": "offer", "room": ROOM, "sdp": sdp},
        "ice-candidate": {"type": "ice-candidate", "room": ROOM, "candidate": candidate},
        "mode-change": {"type": "mode-change", "room": ROOM, "mode": "viewOnly"},
        "pin": {"type": "pin", "room": ROOM, "reason": "1234"},
        "contact": {"type": "contact", "room": ROOM, "card": card},
        "end": {"type": "end", "room": ROOM},
    }
    write("signaling_server", {k: j(v) for k, v in server_messages.items()}, quoted + json_words)

    control = {
        "bye": {"bye": 1},
        "bye-and-mode": {"bye": 1, "mode": "guide"},
        "mode": {"mode": "fullControl"},
        "desk": {"desk": 1},
        "trust": {"trust": "a1" * 32, "from": card["deviceId"]},
        "trust-short": {"trust": "short", "mode": "guide"},
        "contact-card": card,
    }
    write("control", {k: j(v) for k, v in control.items()},
          ['"bye"', '"mode"', '"desk"', '"trust"', '"from"', '"deviceId"', '"code"', '"name"',
           '"platform"', '"presenceToken"', '"viewOnly"', '"guide"', '"fullControl"', '"123456789"']
          + json_words)

    recording = {
        "request": {"rec": "request"},
        "response-allow": {"rec": "response", "allow": True},
        "response-deny": {"rec": "response", "allow": False},
        "response-text-true": {"rec": "response", "allow": "true"},
        "state-active": {"rec": "state", "active": True},
        "state-idle": {"rec": "state", "active": False},
        "unknown-kind": {"rec": "delete", "allow": True},
    }
    write("recording", {k: j(v) for k, v in recording.items()},
          ['"rec"', '"request"', '"response"', '"state"', '"allow"', '"active"', "true", "false"]
          + json_words)

    packets = {
        "bare-keyframe": keyframe,
        "delta-full": delta(True, 32, 16, [(0, 0, 32, 16, keyframe)]),
        "delta-rect": delta(False, 32, 16, [(8, 4, 8, 8, rect)]),
        "delta-two-rects": delta(False, 32, 16, [(0, 0, 8, 8, rect), (24, 8, 8, 8, rect)]),
        "delta-empty": delta(False, 32, 16, []),
    }
    frame_words = ["QVD1", "\xff\xd8", "\xff\xd9", "\xff\xc0", "\xff\xda"]
    write("frame_packet", packets, frame_words)

    def chunked(payload, size=16000, id_=0):
        items = [(0, j({"id": id_, "totalBytes": len(payload),
                        "chunkCount": max(1, -(-len(payload) // size))}))]
        for at in range(0, max(1, len(payload)), size):
            items.append((1, payload[at:at + size]))
        return items

    big = delta(False, 32, 16, [(8, 4, 8, 8, rect)]) + bytes(range(256)) * 4
    write("chunks", {
        "one-chunk": records(chunked(packets["delta-rect"])),
        "two-chunks": records(chunked(big, size=600)),
        "empty": records([(0, j({"id": 3, "totalBytes": 0, "chunkCount": 1})), (1, b"")]),
        "two-payloads": records(chunked(keyframe, id_=1) + chunked(packets["delta-rect"], id_=2)),
        "keyframe-request": records([(0, j({"key": 1}))]),
    }, ['"id"', '"totalBytes"', '"chunkCount"', '"key"'] + json_words)

    write("compositor", {
        "keyframe-then-delta": records([(1, keyframe), (1, packets["delta-rect"])]),
        "full-then-deltas-batched": records([(0, packets["delta-full"]),
                                             (0, packets["delta-rect"]),
                                             (0, packets["delta-two-rects"])]),
        "delta-without-keyframe": records([(1, packets["delta-rect"]), (1, keyframe)]),
        "hidden-then-shown": records([(3, keyframe), (3, packets["delta-rect"]),
                                      (1, packets["delta-full"])]),
        "bad-then-keyframe": records([(1, keyframe), (1, b"QVD1garbage"), (1, keyframe)]),
    }, frame_words)

    png = base64.b64encode(shape).decode()
    write("cursor", {
        "shape-then-position": records([(0, j({"cs": 7, "hx": 3, "hy": 4, "png": png})),
                                        (1, j({"c": [100, 50, 1, 7]}))]),
        "position-then-shape": records([(1, j({"c": [10, 20, 1, 9]})),
                                        (0, j({"cs": 9, "hx": 0, "hy": 0, "png": png}))]),
        "hidden": records([(1, j({"c": [0, 0, 0, 0]}))]),
    }, ['"cs"', '"hx"', '"hy"', '"png"', '"c"'] + json_words)

    write("bandwidth", {
        "ping": records([(0, j({"bwPing": 1700000000000}))]),
        "ping-pong": records([(2, j({"bwPong": 1700000000037})), (4, j({"bwPing": 5}))]),
        "ping-odd-value": records([(0, j({"bwPing": {"a": [1, "x"]}})), (0, j({"bwPing": 1.5}))]),
        "acks": records([(8, j({"bwPing": 1})), (9, j({"ack": 1})), (8, b""), (9, j({"ack": 1})),
                         (1, j({"ack": 1}))]),
    }, ['"bwPing"', '"bwPong"', '"ack"'] + json_words)

    def ev(type_, x=0, y=0, vk=0, wheel=0, seq=0, text=None):
        o = {"type": type_, "x": x, "y": y, "vkCode": vk, "wheelDelta": wheel, "seq": seq}
        if text is not None:
            o["text"] = text
        return (3, j(o))

    write("input", {
        "full-control-session": records([(2, b""), ev(0, 10, 20, seq=1), ev(1, 10, 20, seq=2),
                                         ev(2, 10, 20, seq=3), ev(8, vk=65, seq=4),
                                         ev(9, vk=65, seq=5), ev(7, 5, 5, wheel=120, seq=6),
                                         ev(10, text="hé✓", seq=7), (0, b"")]),
        "held-when-mode-drops": records([(2, b""), ev(8, vk=16, seq=1), ev(3, 1, 1, seq=2),
                                         (1, b""), ev(9, vk=16, seq=3)]),
        "guide-moves": records([(1, b""), ev(0, 300, 200, seq=1), ev(1, 300, 200, seq=2)]),
    }, ['"type"', '"x"', '"y"', '"vkCode"', '"wheelDelta"', '"seq"', '"text"'] + json_words)

    def ann(tag, type_, stroke, shape, x, y):
        return (tag, j({"type": type_, "strokeId": stroke, "shape": shape, "x": x, "y": y}))

    sid = "1734271200000000-4294967295"
    write("annotation", {
        "arrow": records([ann(0, "start", sid, "arrow", 10.0, 10.0),
                          ann(1, "point", sid, "arrow", 30.5, 12.0),
                          ann(1, "end", sid, "arrow", 0.0, 0.0)]),
        "circle-fades": records([ann(0, "start", "c", "circle", 32.0, 24.0),
                                 ann(0, "point", "c", "circle", 40.0, 24.0),
                                 ann(0, "end", "c", "arrow", 0.0, 0.0),
                                 (250, j({"type": "point", "strokeId": "c", "shape": "arrow",
                                          "x": 1, "y": 1}))]),
        "highlight-then-clear": records([ann(0, "start", "h", "highlight", 0.0, 40.0)]
                                        + [ann(0, "point", "h", "highlight", float(i), 40.0 - i)
                                           for i in range(8)]
                                        + [ann(0, "clear", "", "arrow", 0.0, 0.0)]),
        "integers-and-bad": records([ann(0, "start", "i", "arrow", 12, 7),
                                     (0, '{"type":"start","strokeId":"x","shape":"square","x":1,"y":1}'),
                                     (0, '{"type":"point","strokeId":"i","shape":"arrow","x":1e400,"y":0}')]),
    }, ['"type"', '"strokeId"', '"shape"', '"x"', '"y"', '"start"', '"point"', '"end"', '"clear"',
        '"arrow"', '"circle"', '"highlight"', "1e400", "-1e6"] + json_words)
    write("session_features", {
        "download": records([
            (0, j({"type": "manifest", "id": "1734272000000000-42", "fileName": "report.pdf",
                   "totalBytes": 5000})),
            (0, j({"type": "resume-from", "id": "1734272000000000-42", "offset": 0})),
            (0, j({"type": "error", "id": "1734272000000000-42", "reason": "busy"}))]),
        "hostile-names": records([
            (0, j({"type": "manifest", "id": "../1-1", "fileName": "..\\..\\evil.txt",
                   "totalBytes": 1})),
            (0, j({"type": "manifest", "id": "2-2", "fileName": " . con.txt . ",
                   "totalBytes": 8589934593})),
            (0, j({"type": "manifest", "id": "3-3", "fileName": "a" * 200 + ".txt",
                   "totalBytes": 1.5}))]),
        "chat": records([
            (1, j({"sender": "host", "text": "নমস্কার", "sentAt": "2025-03-01T14:05:09.123456"})),
            (1, j({"sender": "viewer", "text": "x", "sentAt": "2025-03-01T14:05:09"})),
            (1, j({"sender": "controller", "text": "t", "sentAt": "2025-03-01T14:05:09+05:30"}))]),
        "clipboard": records([
            (2, j({"type": "text", "text": "copied"})),
            (2, j({"type": "image", "bytes": 16000})),
            (2, j({"type": "image", "bytes": 67108865}))]),
    }, ['"manifest"', '"resume-from"', '"error"', '"id"', '"fileName"', '"totalBytes"',
        '"offset"', '"reason"', '"sender"', '"text"', '"sentAt"', '"host"', '"controller"',
        '"image"', '"bytes"', '"1-1"', '".."', '"\\"', '"CON"', '"T"', '"+05:30"'] + json_words)


if __name__ == "__main__":
    main()
