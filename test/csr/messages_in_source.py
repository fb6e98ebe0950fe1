#!/usr/bin/env python3
"""Every message the CSR translation may write can be found whole in the
module's source: each message of the fuzz model's independent list
(fuzz/CsrModel.cpp, gCsrMessages) appears as one string literal, written
out in full, in register_access/. Messages put together from fragments at
run time are listed whole beside their fragments, so they pass too.
Usage: messages_in_source.py SOURCE_DIR"""
import pathlib
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def model_messages(model: str) -> list[str]:
    """The list's entries, each with its adjacent literals joined, as written
    in C (escapes kept)."""
    block = model[model.index("gCsrMessages[] = {"):]
    block = block[:block.index("nullptr")]
    block = re.sub(r"//[^\n]*", "", block)
    entries = re.findall(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', block)
    return ["".join(LITERAL.findall(entry)) for entry in entries]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    messages = model_messages((root / "fuzz" / "CsrModel.cpp").read_text())
    literals = set()
    for path in sorted((root / "register_access").glob("*.[ch]*")):
        literals.update(LITERAL.findall(path.read_text()))
    missing = [message for message in messages if message not in literals]
    for message in missing:
        print(f'not found whole in register_access/: "{message}"')
    print(f"{len(messages) - len(missing)} of {len(messages)} messages found whole")
    return 1 if missing or len(messages) < 20 else 0


if __name__ == "__main__":
    sys.exit(main())
