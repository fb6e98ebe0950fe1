"""Writes the binary-module INF of one module: the description an integrator
drops beside the PE32 image and the dependency expression into a platform
build tree."""
import argparse
import sys

from tools import fwformat

# Module type: INF MODULE_TYPE, architecture, DEPEX kind, volume it belongs in.
KINDS = {
    "peim": ("PEIM", "IA32", "PEI_DEPEX", "PEI"),
    "driver": ("DXE_DRIVER", "X64", "DXE_DEPEX", "DXE"),
}

TEMPLATE = """\
## @file
#  {name}: {summary}
#  Binary module: the {arch} PE32 image and its dependency expression, built
#  by the Tarnel board firmware layer.
#
#  To put it into a flash image, copy {name}.inf, {name}.efi and
#  {name}.depex into one directory of the platform tree and list the INF in
#  the {volume} firmware volume of the platform's flash description (FDF):
#    INF  <that directory>/{name}.inf
#  The FDF's rule for {module_type} places the DEPEX, PE32, UI and VERSION
#  sections.{xip}
##

[Defines]
  INF_VERSION                    = 0x00010005
  BASE_NAME                      = {name}
  FILE_GUID                      = {guid}
  MODULE_TYPE                    = {module_type}
  VERSION_STRING                 = {version}

[Binaries.{arch}]
  PE32|{name}.efi|*
  {depex_kind}|{name}.depex|*
"""

XIP = ("\n#  The image runs in place from the PEI volume and is rebased to its place\n"
       "#  there when the volume is built; its section and file alignment are\n"
       "#  equal, so it can.")


def render(kind, name, guid, version, summary):
    module_type, arch, depex_kind, volume = KINDS[kind]
    fwformat.guid_bytes(guid)
    return TEMPLATE.format(name=name, summary=summary, arch=arch, volume=volume,
                           module_type=module_type, guid=guid.upper(), version=version,
                           depex_kind=depex_kind, xip=XIP if kind == "peim" else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--type", required=True, choices=sorted(KINDS))
    parser.add_argument("--guid", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--summary", required=True, help="one line on what the module does")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        text = render(args.type, args.name, args.guid, args.version, args.summary)
    except fwformat.FormatError as error:
        sys.exit(f"make_inf: {error}")
    with open(args.output, "w", encoding="ascii", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
