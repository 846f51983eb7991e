#!/bin/sh
# Succeeds when this machine can run 32-bit x86 Linux programs, as Wine's
# 32-bit loader is one: some virtual machines lack the 32-bit mode.
[ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
