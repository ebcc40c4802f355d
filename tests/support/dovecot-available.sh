#!/bin/sh
# ctest fixture "dovecot": the tests that start a private Dovecot need the
# server binaries and openssl (for the test certificate). Fails with the
# reason when something is missing, so those tests are reported as not run
# instead of failing one by one.
set -e
for f in /usr/sbin/dovecot /usr/lib/dovecot/pop3-login /usr/lib/dovecot/imap-login \
         /usr/lib/dovecot/pop3 /usr/lib/dovecot/imap; do
    if [ ! -x "$f" ]; then
        echo "missing $f (install dovecot-core dovecot-pop3d dovecot-imapd)" >&2
        exit 1
    fi
done
command -v openssl >/dev/null || { echo "missing openssl" >&2; exit 1; }
/usr/sbin/dovecot --version
