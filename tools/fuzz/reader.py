"""Reading an input's bytes as a stream of decisions.

Every choice the harness makes (which step, which member, which value) is
read from the input's bytes, in order, by a `Bytes`. Past the end every read
gives zeros, so any byte string is a complete input, and the same bytes give
the same decisions on both sides.

The first byte may name an older way of reading (see `version_of`): the
inputs kept from then still give the programs they gave then.
"""

import struct

# First bytes of inputs read as the harness read them before a change to its
# reading (the inputs kept then were given that byte in front). A newer
# reading offers more at some choices, and reads more bytes there.
LEGACY = 0xFF  # before the second side existed: version 1
BEFORE_WIDENING = 0xFE  # before the grammar was widened (__get__ forms, subclass values, string kinds...)
BEFORE_EVENTS = 0xFD  # before pending events, strided views and iterators that make changes
VERSIONS = {LEGACY: 1, BEFORE_WIDENING: 2, BEFORE_EVENTS: 3}
CURRENT = 4


def version_of(data):
    """The reading an input asks for, and the bytes read that way."""
    version = VERSIONS.get(data[0]) if data else None
    if version is None:
        return CURRENT, data
    return version, data[1:]


class Bytes:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        chunk = self.data[self.pos : self.pos + n]
        self.pos += n
        return chunk.ljust(n, b"\0")

    def byte(self):
        return self.take(1)[0]

    def below(self, n):
        """An int in range(n)."""
        if n <= 1:
            return 0
        if n <= 256:
            return self.byte() % n
        return int.from_bytes(self.take(2), "little") % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, one_in):
        return self.below(one_in) == 0

    def flag(self):
        return bool(self.byte() & 1)

    def raw_float(self):
        return struct.unpack("<d", self.take(8))[0]

    def big_int(self):
        n = self.below(40)
        if n == 39:  # past the host's limit on digits in int-to-text conversion
            n = 1800 + self.below(200)
        value = int.from_bytes(self.take(n), "little") if n < 64 else (self.byte() | 1) << (8 * n)
        return -value if self.flag() else value

    def text(self, limit=12):
        n = self.below(limit)
        return self.take(n).decode("latin-1")
