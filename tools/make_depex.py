"""Writes a raw dependency expression. The expression is given in postfix
order: GUID names (each becomes PUSH name) and the operators AND, OR, NOT,
TRUE, FALSE, SOR, BEFORE:name, AFTER:name; END is appended. GUID names are
looked up where the modules' GUID definitions come from (the generated
definitions, tools/guid_definitions.py): the package declarations given with
--dec (EDK II's MdePkg.dec) and the value macros of the board headers given
with --headers, so the expression cannot drift from them.

  tools/run make_depex --dec MdePkg/MdePkg.dec --headers include/*.h --output Pei.depex gPcdPpiGuid
"""
import argparse
import sys

from tools import fwformat


def encode(terms, guids):
    out = bytearray()
    depth = 0
    for term in terms:
        opcode, _, operand = term.partition(":")
        if opcode in ("BEFORE", "AFTER"):
            if term is terms[0] and len(terms) == 1 and operand in guids:
                out += bytes([fwformat.DEPEX_OPCODES[opcode]]) + guids[operand]
                depth = 1
                continue
            raise fwformat.FormatError(f"{opcode} must be the whole expression, with a known GUID")
        if term in ("AND", "OR"):
            if depth < 2:
                raise fwformat.FormatError(f"{term} needs two operands")
            depth -= 1
        elif term == "NOT":
            if depth < 1:
                raise fwformat.FormatError("NOT needs an operand")
        elif term in ("TRUE", "FALSE"):
            depth += 1
        elif term == "SOR":
            if out:
                raise fwformat.FormatError("SOR must come first")
            out.append(fwformat.DEPEX_OPCODES["SOR"])
            continue
        elif term in guids:
            out += bytes([fwformat.DEPEX_OPCODES["PUSH"]]) + guids[term]
            depth += 1
            continue
        else:
            raise fwformat.FormatError(f"{term}: no such GUID in the headers, nor an operator")
        out.append(fwformat.DEPEX_OPCODES[term])
    if depth != 1:
        raise fwformat.FormatError(f"the expression leaves {depth} values, not one")
    out.append(fwformat.DEPEX_OPCODES["END"])
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dec", nargs="+", default=[])
    parser.add_argument("--headers", nargs="+", default=[])
    parser.add_argument("--output", required=True)
    parser.add_argument("terms", nargs="+")
    args = parser.parse_args()
    try:
        data = encode(args.terms, fwformat.known_guids(args.dec, args.headers))
    except (OSError, fwformat.FormatError) as error:
        sys.exit(f"make_depex: {error}")
    with open(args.output, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
