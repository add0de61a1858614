#!/usr/bin/python3
"""A UDP relay between an NTP client and a server on loopback that puts one
forged datagram ahead of every reply, as anyone on the path could:

  ntp_relay.py LISTEN_ADDR PORT SERVER_ADDR SERVER_PORT MODE

MODE is "icmp" (an ICMP port unreachable for the client's datagram, through
a raw socket, so root only), "oversized" (8000 bytes from the relay's own
address, more than the client's receive buffer) or "pass". Prints "ready"
once it listens, then one "injected ..." line per forged datagram sent."""

import select
import socket
import struct
import sys
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def port_unreachable(client, server):
    # Type 3 code 3 quoting the start of the client's datagram: its IPv4
    # header and the first 8 bytes of its UDP header.
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 8 + 48, 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(client[0]), socket.inet_aton(server[0]))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    udp = struct.pack("!HHHH", client[1], server[1], 8 + 48, 0)
    head = struct.pack("!BBHI", 3, 3, 0, 0)
    msg = head + ip + udp
    return msg[:2] + struct.pack("!H", checksum(msg)) + msg[4:]


def main():
    listen_addr, port, server_addr, server_port, mode = sys.argv[1:6]
    listen_at = (listen_addr, int(port))
    server = (server_addr, int(server_port))
    if mode not in ("icmp", "oversized", "pass"):
        sys.exit("unknown mode " + mode)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) if mode == "icmp" else None
    down = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    down.bind(listen_at)
    up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    up.connect(server)
    print("ready", flush=True)
    while True:
        request, client = down.recvfrom(65535)
        # A late reply to an earlier request would be taken for this one's.
        while select.select([up], [], [], 0)[0]:
            up.recv(65535)
        up.send(request)
        if not select.select([up], [], [], 2)[0]:
            print("no reply from the server", flush=True)
            continue
        reply = up.recv(65535)
        if mode == "icmp":
            raw.sendto(port_unreachable(client, listen_at), (client[0], 0))
            print("injected port unreachable to %s:%d" % client, flush=True)
        elif mode == "oversized":
            down.sendto(b"\x24" * 8000, client)
            print("injected 8000 bytes to %s:%d" % client, flush=True)
        # The client meets the forged datagram first, on its own.
        time.sleep(0.05)
        down.sendto(reply, client)


if __name__ == "__main__":
    main()
