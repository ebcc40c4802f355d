#!/usr/bin/env python3
"""Drives an IMAP server with Python's imaplib, for the proxy tests.

  fetch  HOST PORT USER PASSWORD OUTDIR   writes every message of INBOX
                                          (BODY.PEEK[]) to OUTDIR/<n>.eml
  append HOST PORT USER PASSWORD FILE     appends FILE to INBOX (a literal)
  idle   HOST PORT USER PASSWORD          selects INBOX, starts IDLE, prints
                                          "IDLING", waits for an EXISTS
                                          response, ends with DONE

Exits 0 on success; anything else prints the reason to stderr.
"""
import imaplib
import os
import re
import socket
import sys


def connect(host, port, user, password):
    imap = imaplib.IMAP4(host, int(port), timeout=30)
    typ, data = imap.login(user, password)
    if typ != 'OK':
        raise RuntimeError('login: %r' % data)
    return imap


def fetch(host, port, user, password, outdir):
    imap = connect(host, port, user, password)
    typ, data = imap.select('INBOX', readonly=True)
    if typ != 'OK':
        raise RuntimeError('select: %r' % data)
    count = int(data[0])
    for n in range(1, count + 1):
        typ, data = imap.fetch(str(n), '(BODY.PEEK[])')
        if typ != 'OK' or not data or not isinstance(data[0], tuple):
            raise RuntimeError('fetch %d: %r' % (n, data))
        with open(os.path.join(outdir, '%d.eml' % n), 'wb') as f:
            f.write(data[0][1])
    imap.logout()
    print(count)


def append(host, port, user, password, path):
    imap = connect(host, port, user, password)
    with open(path, 'rb') as f:
        message = f.read()
    typ, data = imap.append('INBOX', '(\\Seen)', None, message)
    if typ != 'OK':
        raise RuntimeError('append: %r' % data)
    imap.logout()


def idle(host, port, user, password):
    imap = connect(host, port, user, password)
    typ, data = imap.select('INBOX')
    if typ != 'OK':
        raise RuntimeError('select: %r' % data)
    before = int(data[0])
    tag = imap._new_tag()
    imap.send(tag + b' IDLE\r\n')
    line = imap.readline()
    if not line.startswith(b'+'):
        raise RuntimeError('IDLE refused: %r' % line)
    print('IDLING', flush=True)
    imap.sock.settimeout(20)
    while True:
        line = imap.readline()
        if not line:
            raise RuntimeError('connection closed during IDLE')
        match = re.match(rb'\* (\d+) EXISTS', line)
        if match and int(match.group(1)) > before:
            break
    imap.send(b'DONE\r\n')
    while True:
        line = imap.readline()
        if line.startswith(tag + b' '):
            if not line.startswith(tag + b' OK'):
                raise RuntimeError('IDLE ended with %r' % line)
            break
    print('EXISTS', int(match.group(1)), flush=True)
    imap.logout()


def main(argv):
    command = argv[1]
    try:
        if command == 'fetch':
            fetch(*argv[2:7])
        elif command == 'append':
            append(*argv[2:7])
        elif command == 'idle':
            idle(*argv[2:6])
        else:
            raise RuntimeError('unknown command ' + command)
    except (imaplib.IMAP4.error, OSError, RuntimeError, socket.timeout) as e:
        print('%s: %s' % (command, e), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
