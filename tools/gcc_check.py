"""Every module source compiles with g++ against MdePkg as EDK II's GCC5
build compiles it: beside an AutoGen.h stand-in force-included, which, as
EDK II's does, brings <PiPei.h> (PEI) or <Uefi.h> (DXE) in with C linkage
and declares the module's GUIDs and its entry point. What clang accepts and
g++ does not (or the other way round) shows up here, not in a platform's
build.

  gcc_check.py --edk2 TREE --pei-guids NAMES... --pei SOURCES...
               --dxe-guids NAMES... --dxe SOURCES...

Prints each source that fails with g++'s first error lines, then the line
'gcc_check: N sources ...'; exits 1 on a failure."""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMON = ["-std=c++20", "-ffreestanding", "-fno-exceptions", "-fno-rtti", "-fshort-wchar", "-Os",
          "-Wall", "-Werror"]
# Per phase: the architecture's options, MdePkg's directory, the header
# AutoGen.h brings in and the entry point it declares.
PHASES = {
    "pei": (["-m32"], "Ia32", "PiPei.h",
            "TarnelPeiDriverEntry (IN EFI_PEI_FILE_HANDLE FileHandle, "
            "IN CONST EFI_PEI_SERVICES **PeiServices)"),
    "dxe": (["-m64", "-mno-red-zone", "-DEFIAPI=__attribute__((ms_abi))", "-DUSING_LTO"], "X64",
            "Uefi.h", "TarnelDxeDriverEntry (IN EFI_HANDLE ImageHandle, "
            "IN EFI_SYSTEM_TABLE *SystemTable)"),
}


def autogen(header, guids, entry):
    lines = ["#ifdef __cplusplus", 'extern "C" {', "#endif", f"#include <{header}>"]
    lines += [f"extern EFI_GUID {name};" for name in guids]
    lines += [f"EFI_STATUS EFIAPI {entry};", "#ifdef __cplusplus", "}", "#endif", ""]
    return "\n".join(lines)


def compile_one(command):
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--edk2", required=True)
    for phase in PHASES:
        parser.add_argument(f"--{phase}-guids", nargs="+", required=True)
        parser.add_argument(f"--{phase}", nargs="+", required=True)
    args = parser.parse_args()
    include = os.path.join(args.edk2, "MdePkg", "Include")
    jobs = []
    with tempfile.TemporaryDirectory() as work:
        for phase, (options, arch, header, entry) in PHASES.items():
            stand_in = os.path.join(work, f"AutoGen{phase}.h")
            with open(stand_in, "w") as out:
                out.write(autogen(header, getattr(args, f"{phase}_guids"), entry))
            for source in getattr(args, phase):
                jobs.append((phase, source, ["g++", *COMMON, *options, "-I", ROOT,
                                             "-I", os.path.join(ROOT, "include"),
                                             "-I", os.path.join(ROOT, "include", "tokens"),
                                             "-I", include, "-I", os.path.join(include, arch),
                                             "-include", stand_in, "-c", source,
                                             "-o", os.devnull]))
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            results = list(pool.map(lambda job: compile_one(job[2]), jobs))
    failed = 0
    for (phase, source, _), (status, errors) in zip(jobs, results):
        if status != 0:
            failed += 1
            print(f"{os.path.relpath(source, ROOT)} ({phase}): g++ refuses it")
            print("\n".join("  " + line for line in errors.splitlines()[:12]))
    print(f"gcc_check: {len(jobs) - failed} of {len(jobs)} module sources compile with g++ "
          f"against MdePkg and an AutoGen.h stand-in")
    return 1 if failed or not jobs else 0


if __name__ == "__main__":
    sys.exit(main())
