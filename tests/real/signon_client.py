#!/usr/bin/env python3
# signon_client.py Q2CLIENT [--before-begin CMD]... [--vanish-at-precache N] [--hold-begin SECONDS] [q2client options]
#
# Runs the network client of ../shared/q2/tools/q2client.py (path Q2CLIENT) with two additions that its
# scripts cannot express, for the real-engine tests of a player who is connected but not yet in the game:
#   --before-begin CMD        sends the client command CMD right before the first "begin" of the sign-on
#   --vanish-at-precache N    on the Nth "precache" of the connection (1: the first sign-on, 2: the one
#                             after the first level change), logs "vanished" and exits at once without
#                             another packet, as a client that was killed while signing on
#   --hold-begin SECONDS      on the first "precache" logs "holding", and sends its "begin" only SECONDS
#                             later, talking to the server all the while (its moves go on every 100 ms),
#                             as a client that downloads a big map before it enters; logs "begin" then
import os, sys, time

q2client_path = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(q2client_path)))
import q2client  # noqa: E402

before, vanish_at, hold, rest = [], 0, 0.0, []
args = iter(sys.argv[2:])
for a in args:
    if a == '--before-begin':
        before.append(next(args))
    elif a == '--vanish-at-precache':
        vanish_at = int(next(args))
    elif a == '--hold-begin':
        hold = float(next(args))
    else:
        rest.append(a)
sys.argv = [q2client_path] + rest


class SignOnClient(q2client.Client):
    precaches = 0
    held = None  # (time, "begin N") of a begin held back

    def stufftext(self, text):
        for line in q2client.split_commands(text):
            words = line.split()
            if words[0] != 'precache':
                continue
            self.precaches += 1
            if self.precaches == vanish_at:
                self.log('vanished')
                os._exit(0)
            if self.precaches == 1:
                for cmd in before:
                    self.log('before-begin %s' % cmd)
                    self.queue(q2client.CLC_STRINGCMD, cmd)
                if hold > 0 and len(words) > 1:
                    self.log('holding')
                    self.held = (time.monotonic() + hold, 'begin %s' % words[1])
                    text = ''.join(c + '\n' for c in q2client.split_commands(text) if c.split()[0] != 'precache')
        super().stufftext(text)

    def run_script(self, now):
        if self.held and now >= self.held[0] and self.netchan:
            self.log('begin')
            self.queue(q2client.CLC_STRINGCMD, self.held[1])
            self.held = None
        super().run_script(now)


q2client.Client = SignOnClient
sys.exit(q2client.main())
