"""gdb commands of the gdb check (tools/firmware_test/debug_check.py), sourced
after tools/gdb_firmware.py:

  check-frames    one line per frame of the backtrace gdb shows (up to the
                  first frame without symbols): whether its return address
                  follows a call instruction, and for a direct call whether
                  it calls the function of the frame below; then a summary
                  line @@frames N calls K direct D last PC outside|inside@@.
  hook-stops N HOOK... [+HOOK...]
                  a breakpoint at the first instruction of each hook (one
                  stop per call), then `continue` until the machine ends, N
                  stops or every breakpoint is gone; at each stop
                  @@stop HOOK@@, `bt` and check-frames. A hook's breakpoint
                  goes after its first stop, a +HOOK's stays (every call).
"""
import gdb


def has_symbols(frame):
    try:
        frame.block()
        return True
    except RuntimeError:
        return False


def function_start(frame):
    """The entry of the real (not inlined) function a frame runs in."""
    while frame is not None and frame.type() == gdb.INLINE_FRAME:
        frame = frame.older()
    if frame is None or frame.function() is None:
        return None
    return frame.function().value().address


def call_before(arch, pc):
    """(the call instruction that ends at pc, its direct target or None), or
    None when no call instruction ends there. x86 calls are 2 to 7 bytes."""
    for length in range(2, 8):
        try:
            found = arch.disassemble(pc - length, count=1)[0]
        except gdb.MemoryError:
            continue
        text = found["asm"].split()
        if found["length"] == length and text and text[0].startswith("call"):
            target = None
            if len(text) > 1 and text[1].startswith("0x") and "(" not in text[1] \
                    and "*" not in text[1]:
                target = int(text[1], 16)
            return found["asm"], target
    return None


class CheckFrames(gdb.Command):
    def __init__(self):
        super().__init__("check-frames", gdb.COMMAND_STACK)

    def invoke(self, argument, from_tty):
        frame = gdb.newest_frame()
        level, calls, direct, last = 0, 0, 0, None
        inner_start = function_start(frame)
        while frame is not None:
            if level > 0 and frame.type() != gdb.INLINE_FRAME:
                found = call_before(frame.architecture(), frame.pc())
                if found:
                    calls += 1
                    instruction, target = found
                    if target is not None and target == inner_start:
                        direct += 1
                    gdb.write("@@frame %d 0x%x after %s%s@@\n" % (
                        level, frame.pc(), instruction,
                        "" if target is None else
                        " (calls the frame below)" if target == inner_start else
                        " (calls 0x%x, not the frame below at %s)" % (
                            target, "0x%x" % inner_start if inner_start else "??")))
                else:
                    gdb.write("@@frame %d 0x%x after no call@@\n" % (level, frame.pc()))
                inner_start = function_start(frame)
            last = frame
            if not has_symbols(frame):
                break
            frame = frame.older()
            level += 1
        gdb.write("@@frames %d calls %d direct %d last 0x%x %s@@\n" % (
            level + 1, calls, direct, last.pc(),
            "outside" if not has_symbols(last) else "inside"))


class HookStops(gdb.Command):
    def __init__(self):
        super().__init__("hook-stops", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        words = argument.split()
        limit, hooks = int(words[0]), words[1:]
        points, kept = {}, set()
        for hook in hooks:
            if hook.startswith("+"):
                hook = hook[1:]
                kept.add(hook)
            points[gdb.Breakpoint("*" + hook, internal=False).number] = hook
        for _ in range(limit):
            if not points:
                break
            try:
                gdb.execute("continue")
            except gdb.error as error:
                gdb.write("@@ended %s@@\n" % error)
                break
            if not gdb.selected_inferior().pid:
                break
            pc = gdb.selected_frame().pc()
            hits = [number for number, hook in points.items()
                    if int(gdb.parse_and_eval("(long)&%s" % hook)) & 0xFFFFFFFFFFFFFFFF == pc]
            if not hits:
                continue
            gdb.write("@@stop %s@@\n" % points[hits[0]])
            gdb.execute("bt")
            gdb.execute("check-frames")
            gdb.write("@@end stop@@\n")
            for number in hits:
                if points[number] in kept:
                    continue
                for point in gdb.breakpoints():
                    if point.number == number:
                        point.delete()
                del points[number]


CheckFrames()
HookStops()
