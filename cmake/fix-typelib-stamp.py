#!/usr/bin/env python3
# widl stamps the type library it makes with the time, twice: as the text
# "Created by WIDL version V at <time>" and, in the custom data entry right
# after that text, as a 32-bit count of seconds. Both are replaced by the
# same fixed time (0, 1 January 1970), the text by one of the same length:
# nothing moves, LoadTypeLib reads the library as before, and two builds give
# the same bytes.
import re
import sys

FIXED_TIME_TEXT = b"Thu Jan  1 00:00:00 1970"
FIXED_TIME_VALUE = b"\x00\x00\x00\x00"
# The text, its padding to four bytes, then a VT_UI4 entry (type 0x0013).
STAMP = re.compile(rb"(Created by WIDL version [0-9.]+ at )"
                   rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"
                   rb"(\n?W*\x13\x00)....", re.DOTALL)


def main(path):
    with open(path, "rb") as file:
        data = file.read()
    fixed, count = STAMP.subn(lambda match: match.group(1) + FIXED_TIME_TEXT + match.group(2) + FIXED_TIME_VALUE,
                              data)
    if count != 1:
        sys.exit(f"{path}: expected one widl time stamp, found {count}")
    with open(path, "wb") as file:
        file.write(fixed)


if __name__ == "__main__":
    main(sys.argv[1])
