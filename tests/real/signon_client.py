#!/usr/bin/env python3
# signon_client.py Q2CLIENT [--before-begin CMD]... [--vanish-at-precache N] [q2client options]
#
# Runs the network client of ../shared/q2/tools/q2client.py (path Q2CLIENT) with two additions that its
# scripts cannot express, for the real-engine tests of a player who is connected but not yet in the game:
#   --before-begin CMD        sends the client command CMD right before the first "begin" of the sign-on
#   --vanish-at-precache N    on the Nth "precache" of the connection (1: the first sign-on, 2: the one
#                             after the first level change), logs "vanished" and exits at once without
#                             another packet, as a client that was killed while signing on
import os, sys

q2client_path = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(q2client_path)))
import q2client  # noqa: E402

before, vanish_at, rest = [], 0, []
args = iter(sys.argv[2:])
for a in args:
    if a == '--before-begin':
        before.append(next(args))
    elif a == '--vanish-at-precache':
        vanish_at = int(next(args))
    else:
        rest.append(a)
sys.argv = [q2client_path] + rest


class SignOnClient(q2client.Client):
    precaches = 0

    def stufftext(self, text):
        for line in q2client.split_commands(text):
            if line.split()[0] != 'precache':
                continue
            self.precaches += 1
            if self.precaches == vanish_at:
                self.log('vanished')
                os._exit(0)
            if self.precaches == 1:
                for cmd in before:
                    self.log('before-begin %s' % cmd)
                    self.queue(q2client.CLC_STRINGCMD, cmd)
        super().stufftext(text)


q2client.Client = SignOnClient
sys.exit(q2client.main())
