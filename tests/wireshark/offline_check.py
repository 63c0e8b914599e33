#!/usr/bin/env python3
"""Feeds handcrafted datagrams and upload segments through tshark with the dissector
and checks the decoded fields, the expert notes, and that no Lua error occurs: every
discovery reply version, short and malformed datagrams, the requests and the results.
Needs tshark; runs without a lab (the packets only exist in a capture file).

Usage: offline_check.py [DISSECTOR.lua]"""
import os
import random
import struct
import sys
import tempfile

import tshark_fields

DISSECTOR = sys.argv[1] if len(sys.argv) > 1 else tshark_fields.DEFAULT_DISSECTOR

PC = bytes([192, 0, 2, 1])
STATION = bytes([192, 0, 2, 11])
PC_ID = bytes.fromhex("020000000001")
STATION_ID = bytes.fromhex("0200c000020b")
EVERY_STATION = b"\xff" * 6


def datagram(word, payload=b"", version=0x10003, result=0, source=STATION_ID, destination=PC_ID,
             header_length=32, payload_length=None):
    header = struct.pack("<HHIHHI6s6si", header_length, 0, version, word,
                         len(payload) if payload_length is None else payload_length, 0,
                         source, destination, result)
    return header + b"\0" * (header_length - 32) + payload


def request(word, payload=b""):
    return datagram(word, payload, result=0, source=PC_ID, destination=STATION_ID)


def address(dotted):
    # First octet in the most significant byte, stored little-endian.
    a, b, c, d = (int(x) for x in dotted.split("."))
    return struct.pack("<I", (a << 24) | (b << 16) | (c << 8) | d)


def text(value, size):
    raw = value.encode("ascii")
    return raw + b"\0" * (size - len(raw))


def discovery(version, status=0x0100, seed=0x12345678, identity="KVZ-3170 2.02",
              short_identity="KVZ-3170 2.0", tail=True, model=52, back_offset=None):
    p = bytearray(96 if version < 0x10001 else 132 if version < 0x10002 else 156)
    p[0:4] = address("192.0.2.11")
    p[4:8] = address("255.255.255.0")
    struct.pack_into("<H", p, 8, status)
    struct.pack_into("<I", p, 12, seed)
    p[16:48] = text("LuminaGate st1", 32)
    p[80:96] = text(short_identity, 16)
    if version >= 0x10002:
        struct.pack_into("<H", p, 138, model)
    if version >= 0x10001 and tail:
        tail_bytes = identity.encode("ascii") + b"\0"
        struct.pack_into("<H", p, 130, len(tail_bytes) if back_offset is None else back_offset)
        p += tail_bytes
    return bytes(p)


FIND_REPLY = 0xC03F

# (name, datagram, expected field values, fields that must be absent, expert texts expected)
CASES = [
    ("broadcast find", datagram(0x807F, source=PC_ID, destination=EVERY_STATION),
     {"kvz3170.command": "0x807f", "kvz3170.command.marker": "1", "kvz3170.command.reply": "0",
      "kvz3170.command.operation": "0", "kvz3170.destination": "ff:ff:ff:ff:ff:ff",
      "kvz3170.source": "02:00:00:00:00:01", "kvz3170.version": "0x00010003", "kvz3170.header_length": "32",
      "kvz3170.payload_length": "0"},
     ["kvz3170.extra"], []),
    ("reply version 0x10000", datagram(FIND_REPLY, discovery(0x10000, status=0x0F00), version=0x10000),
     {"kvz3170.discovery.ip": "192.0.2.11", "kvz3170.discovery.netmask": "255.255.255.0",
      "kvz3170.discovery.seed": "0x12345678", "kvz3170.discovery.product": "LuminaGate st1",
      "kvz3170.discovery.status": "0x0f00", "kvz3170.discovery.identity": "KVZ-3170 2.0",
      "kvz3170.discovery.short_identity": "KVZ-3170 2.0", "kvz3170.source": "02:00:c0:00:02:0b",
      "kvz3170.result": "0x00000000"},
     ["kvz3170.discovery.identity_back_offset", "kvz3170.discovery.tail_identity", "kvz3170.discovery.model",
      "kvz3170.discovery.status.updatable", "kvz3170.discovery.status.has_module"], []),
    ("reply version 0x10001 with tail identity", datagram(FIND_REPLY, discovery(0x10001), version=0x10001),
     {"kvz3170.discovery.identity_back_offset": "14", "kvz3170.discovery.tail_identity": "KVZ-3170 2.02",
      "kvz3170.discovery.identity": "KVZ-3170 2.02"},
     ["kvz3170.discovery.model", "kvz3170.discovery.status.updatable"], []),
    ("reply version 0x10001 without tail identity", datagram(FIND_REPLY, discovery(0x10001, tail=False), version=0x10001),
     {"kvz3170.discovery.identity_back_offset": "0", "kvz3170.discovery.identity": "KVZ-3170 2.0"},
     ["kvz3170.discovery.tail_identity"], []),
    ("reply version 0x10002", datagram(FIND_REPLY, discovery(0x10002, status=0x0E00, model=61), version=0x10002),
     {"kvz3170.discovery.model": "61", "kvz3170.discovery.status.updatable": "0",
      "kvz3170.discovery.status.updating": "1", "kvz3170.discovery.identity": "KVZ-3170 2.02"},
     ["kvz3170.discovery.status.extended_request", "kvz3170.discovery.status.has_module"], []),
    ("reply version 0x10003", datagram(FIND_REPLY, discovery(0x10003, status=0x0D00, seed=0xCAFEF00D)),
     {"kvz3170.discovery.status.updatable": "1", "kvz3170.discovery.status.updating": "0",
      "kvz3170.discovery.status.extended_request": "1", "kvz3170.discovery.status.has_module": "1",
      "kvz3170.discovery.seed": "0xcafef00d", "kvz3170.discovery.model": "52"},
     [], []),
    ("reply with a header of 40 bytes", datagram(FIND_REPLY, discovery(0x10003), header_length=40),
     {"kvz3170.discovery.ip": "192.0.2.11", "kvz3170.discovery.identity": "KVZ-3170 2.02",
      "kvz3170.header_extra": "0000000000000000"},
     [], []),
    ("reply cut inside the product name", datagram(FIND_REPLY, discovery(0x10003)[:30]),
     {"kvz3170.discovery.seed": "0x12345678"},
     ["kvz3170.discovery.product", "kvz3170.discovery.model"], ["field at offset 16"]),
    ("reply shorter than its payload length says",
     datagram(FIND_REPLY, discovery(0x10002)[:100], payload_length=170, version=0x10002),
     {"kvz3170.discovery.short_identity": "KVZ-3170 2.0"},
     ["kvz3170.discovery.identity_back_offset"], ["disagree", "field at offset 96"]),
    ("back-offset beyond the payload", datagram(FIND_REPLY, discovery(0x10003, back_offset=400)),
     {"kvz3170.discovery.identity": "KVZ-3170 2.0"},
     ["kvz3170.discovery.tail_identity"], ["reaches before the payload"]),
    ("discovery reply without payload", datagram(FIND_REPLY),
     {"kvz3170.result.name": "RESULT_OK"}, ["kvz3170.discovery.ip"], ["field at offset 0"]),
    ("header length beyond the datagram", datagram(FIND_REPLY, header_length=60, payload_length=0)[:40],
     {}, ["kvz3170.discovery.ip"], ["Header length 60"]),
    ("30-byte reply: partial result code", datagram(0xC53A)[:28] + b"\x01\x00",
     {"kvz3170.result": "0x00000001", "kvz3170.result.name": "internal error code"}, [],
     ["result code is partial", "internal error code"]),
    ("31-byte reply: partial result code", datagram(0xC53A, result=-1)[:31],
     {"kvz3170.result": "0x00ffffff"}, [], ["result code is partial"]),
    ("1-byte datagram", b"\x20", {}, ["kvz3170.command"], ["shorter than the 30 bytes"]),
    ("10-byte datagram", datagram(0xC03F)[:10],
     {"kvz3170.command": "0xc03f"}, ["kvz3170.result", "kvz3170.discovery.ip"], ["shorter than the 30 bytes"]),
    ("header length below 32", datagram(FIND_REPLY, discovery(0x10003))[:2].replace(b"\x20\x00", b"\x10\x00")
     + datagram(FIND_REPLY, discovery(0x10003))[2:],
     {}, ["kvz3170.discovery.ip"], ["Header length 16"]),
    ("not a command word", datagram(0xC13F), {"kvz3170.command": "0xc13f"}, [], ["Not a command word"]),
    ("unnamed command word", datagram(0xC837), {}, [], ["has no name"]),
    ("old protocol version", datagram(0xC43B, version=0xFFFF), {}, [], ["the utility ignores"]),
    ("update request",
     request(0x847B, struct.pack("<I", 885240) + bytes.fromhex("0102030405060708")),
     {"kvz3170.request.image_size": "885240", "kvz3170.request.scrambled_password": "01 02 03 04 05 06 07 08"},
     ["kvz3170.request.kind"], []),
    ("extended update request",
     request(0x8778, struct.pack("<IIII", 885240, 0, 5, 0x0203) + bytes.fromhex("a1a2a3a4a5a6a7a8")),
     {"kvz3170.request.image_size": "885240", "kvz3170.request.module_word": "0", "kvz3170.request.kind": "5",
      "kvz3170.request.version_code": "0x00000203",
      "kvz3170.request.scrambled_password": "a1 a2 a3 a4 a5 a6 a7 a8", "kvz3170.command.operation": "7"},
     [], []),
    ("extended update request cut short", request(0x8778, struct.pack("<II", 885240, 0)),
     {"kvz3170.request.module_word": "0"}, ["kvz3170.request.kind"], ["field at offset 8"]),
    ("module request", request(0x8679, struct.pack("<I", 1)),
     {"kvz3170.request.module_selector": "1"}, [], []),
    ("transfer result request with a stray payload", request(0x857A, b"\x07\x07"),
     {"kvz3170.extra": "0707"}, [], []),
    ("module reply", datagram(0xC639, b"ISDN 64k \x83\x82\x83\x66\x83\x80\0"),
     {"kvz3170.module.text": "ISDN 64k \\x83\\x82\\x83f\\x83\\x80",
      "kvz3170.module.bytes": b"ISDN 64k \x83\x82\x83\x66\x83\x80\0".hex()}, [], []),
    ("bad password", datagram(0xC43B, result=-0x7FFFFFFF),
     {"kvz3170.result": "0x80000001", "kvz3170.result.name": "RESULT_BAD_PASSWORD"}, [], ["RESULT_BAD_PASSWORD"]),
    ("failed", datagram(0xC738, result=-1), {"kvz3170.result": "0xffffffff"}, [], ["RESULT_FAILED"]),
    ("internal error code", datagram(0xC53A, result=0x1234), {}, [], ["internal error code (0x00001234)"]),
    ("result 0 has no note", datagram(0xC53A), {"kvz3170.result.name": "RESULT_OK"}, ["_ws.expert.message"], []),
]


def ip_packet(protocol, source, destination, payload):
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0, 0, 64, protocol, 0,
                       source, destination) + payload


def udp(payload, from_station):
    ports = (22359, 50000) if from_station else (50000, 22359)
    source, destination = (STATION, PC) if from_station else (PC, STATION)
    return ip_packet(17, source, destination, struct.pack("!HHHH", *ports, 8 + len(payload), 0) + payload)


def tcp(seq, flags, payload=b""):
    return ip_packet(6, PC, STATION, struct.pack("!HHIIBBHHH", 50001, 22359, seq, 0, 5 << 4, flags, 65535, 0, 0)
                     + payload)


def write_pcap(path, packets):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IPv4
        for number, packet in enumerate(packets):
            f.write(struct.pack("<IIII", number, 0, len(packet), len(packet)) + packet)


def odd_datagrams():
    """Every cut of the longest datagrams, and seeded random changes to every kind: none
    may end in a Lua error."""
    rng = random.Random(22359)
    whole = [case[1] for case in CASES if len(case[1]) >= 32]
    cuts = [d[:n] for d in (datagram(FIND_REPLY, discovery(0x10003)),
                            request(0x8778, bytes(24))) for n in range(len(d))]
    changed = []
    for _ in range(400):
        d = bytearray(rng.choice(whole))
        for _ in range(rng.randint(1, 6)):
            d[rng.randrange(len(d))] = rng.randrange(256)
        changed.append(bytes(d))
    return cuts + changed


def main():
    checked_fields = sorted({f for case in CASES for f in list(case[2]) + case[3]} | {"_ws.expert.message"})
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        capture = os.path.join(folder, "cases.pcap")
        upload = [tcp(1000, 0x02), tcp(1001, 0x18, b"\xAA" * 1000), tcp(2001, 0x18, b"\xBB" * 460),
                  tcp(1001, 0x18, b"\xAA" * 1000)]  # retransmitted: TCP does not hand it on
        packets = [udp(case[1], from_station=case[1][17:20] == STATION_ID[1:4]) for case in CASES] + upload
        write_pcap(capture, packets)

        failures += [f"tshark output has '{marker}'" for marker in tshark_fields.failures(capture, DISSECTOR)]
        odd = os.path.join(folder, "odd.pcap")
        write_pcap(odd, [udp(d, from_station=True) for d in odd_datagrams()])
        failures += [f"tshark output on cut and changed datagrams has '{marker}'"
                     for marker in tshark_fields.failures(odd, DISSECTOR)]
        names = checked_fields + ["kvz3170.upload.bytes", "kvz3170.upload.total"]
        rows = tshark_fields.fields(capture, DISSECTOR, names)

        for (name, _, expected, absent, notes), row in zip(CASES, rows):
            for field, want in expected.items():
                if want not in row[field]:
                    failures.append(f"{name}: {field} is {row[field]}, expected '{want}'")
            for field in absent:
                if row[field]:
                    failures.append(f"{name}: {field} should be absent, is {row[field]}")
            notes_found = " | ".join(row["_ws.expert.message"])
            for note in notes:
                if note not in notes_found:
                    failures.append(f"{name}: no expert note '{note}' in '{notes_found}'")

        segments = [(r["kvz3170.upload.bytes"], r["kvz3170.upload.total"]) for r in rows[len(CASES):]]
        if segments != [([], []), (["1000"], ["1000"]), (["460"], ["1460"]), ([], [])]:
            failures.append(f"upload segments (bytes, total): {segments}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"offline dissector check: {len(CASES)} datagrams, 4 upload segments, {len(odd_datagrams())} cut "
          f"or changed datagrams, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
