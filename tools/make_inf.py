"""Writes the binary-module INF of one module: the description an integrator
drops beside the PE32 image and the dependency expression into a platform
build tree."""
import argparse
import sys
import textwrap

from tools import fwformat

# Module type: INF MODULE_TYPE, architecture, DEPEX kind, volume it belongs in.
KINDS = {
    "peim": ("PEIM", "IA32", "PEI_DEPEX", "PEI"),
    "driver": ("DXE_DRIVER", "X64", "DXE_DEPEX", "DXE"),
}

# What a platform's flash description (FDF) needs for a binary module of
# each kind, in EDK II's build: the INF line with USE = (the module is not in
# the DSC, which would otherwise give its architecture), and once per FDF the
# rule for a binary INF of that module type, taking the sections from the
# files the INF lists. The PEIM's PE32 section is aligned as the image
# wants, so that it can run in place. Our own .ffs has the same bytes.
RULES = {
    "peim": """\
[Rule.Common.PEIM.BINARY]
  FILE PEIM = $(NAMED_GUID) {
    PEI_DEPEX PEI_DEPEX Optional       |.depex
    PE32      PE32      Align = Auto   |.efi
    UI        STRING="$(MODULE_NAME)" Optional
    VERSION   STRING="$(INF_VERSION)" Optional BUILD_NUM=$(BUILD_NUMBER)
  }""",
    "driver": """\
[Rule.Common.DXE_DRIVER.BINARY]
  FILE DRIVER = $(NAMED_GUID) {
    DXE_DEPEX DXE_DEPEX Optional       |.depex
    PE32      PE32                     |.efi
    UI        STRING="$(MODULE_NAME)" Optional
    VERSION   STRING="$(INF_VERSION)" Optional BUILD_NUM=$(BUILD_NUMBER)
  }""",
}

# The directory of the module in the header comment's lines.
DIRECTORY = "<dir>"


def inf_line(kind, path):
    """The FDF line that lists the binary INF at `path` (from the workspace
    or a PACKAGES_PATH entry)."""
    return f"INF  USE = {KINDS[kind][1]} {path}"


def fdf_lines(kind, name, directory=DIRECTORY):
    """The FDF lines for one module, in the order they stand in OVMF's FDF."""
    line = inf_line(kind, f"{directory}/{name}.inf")
    if kind == "peim":
        return ["APRIORI PEI {", "  INF  MdeModulePkg/Universal/PCD/Pei/Pcd.inf", "  " + line, "}",
                line] + RULES[kind].splitlines()
    return [line] + RULES[kind].splitlines()


TEMPLATE = """\
## @file
#  {name}: {summary}
#  Binary module: the {arch} PE32 image and its dependency expression, built
#  by the Tarnel board firmware layer.
#
{how}
#
{lines}
#
#  USE = names the binary's architecture; without it the build looks for
#  the module in the DSC and stops.{xip}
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

HOW = ("To put it into a flash image built with EDK II's tools: copy {name}.inf, .efi "
       "and .depex unchanged into one directory below the workspace or a PACKAGES_PATH "
       "entry ({directory} below: its path from there). The DSC needs nothing. In the flash "
       "description (FDF), {where}, and the rule once per FDF:")
WHERE = {
    "peim": ("in the PEI volume ([FV.PEIFV] in OVMF) and in its APRIORI PEI list after the "
             "PCD PEIM (so that it runs in place before permanent memory, as on the board)"),
    "driver": "in the DXE volume ([FV.DXEFV] in OVMF)",
}

XIP = ("\n#  The image runs in place from the PEI volume and is rebased there when the\n"
       "#  volume is built, which GenFv does only for a volume at a fixed address\n"
       "#  (an FD region of the FDF, as OVMF's PEIFV); its section and file\n"
       "#  alignment are equal, so it can.")


def render(kind, name, guid, version, summary):
    module_type, arch, depex_kind, _ = KINDS[kind]
    fwformat.guid_bytes(guid)
    lines = "\n".join(("#    " + line).rstrip() for line in fdf_lines(kind, name))
    how = textwrap.fill(HOW.format(name=name, directory=DIRECTORY, where=WHERE[kind]), width=76,
                        initial_indent="#  ", subsequent_indent="#  ", break_on_hyphens=False)
    return TEMPLATE.format(name=name, summary=summary, arch=arch, how=how, lines=lines, module_type=module_type,
                           guid=guid.upper(), version=version, depex_kind=depex_kind,
                           xip=XIP if kind == "peim" else "")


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
