// The SMBIOS slot fix-up of the shipped DXE image against the host build, on
// SmbiosWalk's inputs: the same stream of GetRecordByType answers, record
// copies and UpdateRecord statuses, served to both builds by one model of
// the protocol. The image's OnSlotFixTrigger is called as the firmware
// calls a notify function. Every service call is logged with what it was
// handed (the protocol asked for, type and instance, each update's handle,
// size and bytes, which copy is freed); the first difference in the log,
// the hardware accesses (none) or the debug port text fails the run. Both
// builds are 64-bit: nothing is left out.
#include <cstring>
#include <string>
#include <vector>

#include "DxeImage.h"
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "OutsideInterfaces.h"
#include "dxe/TarnelDxeDriver.h"
#include "test/sim/SimPlatform.h"

namespace {
// Get draws a record length of 0 to 23 bytes from this bound, and update logs carry record bytes
// only up to it, so either build's log entry for an oversized update holds its size but no bytes.
constexpr unsigned kMaxRecord = 24;

// SmbiosWalk's protocol, answering from the input; logs every call.
struct STREAM {
  FuzzInput *Input = nullptr;
  // Chooses what an exhausted input answers to GetRecordByType: status 1 when set, EFI_NOT_FOUND
  // when clear.
  bool Endless = false;
  std::vector<std::string> Log;
  std::vector<uint64_t> Copies;  // every copy handed out, by address
};
// One stream shared by the host functions and the image's stubs; Begin resets it before each
// build, so after both runs it holds the image's log.
STREAM gStream;

struct ANSWER {
  uint64_t Status;
  bool Copy;
  std::vector<uint8_t> Bytes;
};

// Both builds' GetRecordByType come here, so each answer takes the same input bytes in the same
// order as long as both builds make the same calls.
ANSWER Get(uint64_t Type, uint64_t Instance) {
  STREAM &S = gStream;
  S.Log.push_back("Get " + std::to_string(Type) + " " + std::to_string(Instance));
  ANSWER A{0, false, {}};
  uint8_t Kind = 0;
  if (S.Input->Remaining() == 0) {
    A.Status = S.Endless ? 1 : EFI_NOT_FOUND;
    return A;
  }
  Kind = S.Input->U8();
  A.Status = DxePickStatus(Kind, EFI_NOT_FOUND);
  // For example Kind 15 with a success status returns success with no copy (15 % 8 is 7), which
  // both callers turn into a null record of size 17.
  if (A.Status != EFI_SUCCESS || Kind % 8 == 7) {
    return A;  // an error, a warning, or a success without a record
  }
  uint16_t Length = S.Input->U8() % kMaxRecord;
  A.Bytes = S.Input->Bytes(Length);
  // When the record has at least 11 bytes and bit 0 of byte 10 is set, bytes 9 and 10 are
  // rewritten to 4 and 0.
  if (Length >= 11 && (A.Bytes[10] & 1) != 0) {
    A.Bytes[9] = 4;
    A.Bytes[10] = 0;
  }
  A.Copy = true;
  return A;
}

uint64_t Update(uint64_t Handle, const uint8_t *Record, uint64_t Size, int Copy) {
  STREAM &S = gStream;
  S.Log.push_back("Update " + std::to_string(Handle) + " copy " + std::to_string(Copy) + " " +
                  std::to_string(Size) + " " +
                  std::string((const char *)Record, Size <= kMaxRecord ? Size : 0));
  // Once the input is used up, every update succeeds.
  return S.Input->Remaining() == 0 ? EFI_SUCCESS : DxePickStatus(S.Input->U8(), EFI_NOT_FOUND);
}

// Addresses differ between the builds, so logs name a copy by its hand-out order; -1 marks a
// buffer that was never handed out.
int CopyIndex(uint64_t Address) {
  for (size_t Index = 0; Index < gStream.Copies.size(); Index++) {
    if (gStream.Copies[Index] == Address) {
      return (int)Index;
    }
  }
  return -1;
}

std::string GuidText(const EFI_GUID &Guid) {
  // The GUID's raw bytes, so the logs compare it exactly.
  return std::string((const char *)&Guid, sizeof(Guid));
}

// ---- Host build ----
EFI_STATUS EFIAPI HostGet(UINT8 Type, UINT8 Instance, UINT8 **Record, UINT16 *Size) {
  ANSWER A = Get(Type, Instance);
  // An error leaves the caller's record and size untouched; a copy is only made on success.
  if (A.Status == EFI_SUCCESS && !A.Copy) {
    *Record = nullptr;
    *Size = 17;
  } else if (A.Copy) {
    uint8_t *Copy = (uint8_t *)DxeAllocatePool(A.Bytes.size());
    if (!A.Bytes.empty()) {
      std::memcpy(Copy, A.Bytes.data(), A.Bytes.size());
    }
    gStream.Copies.push_back((uint64_t)(uintptr_t)Copy);
    *Record = Copy;
    *Size = (UINT16)A.Bytes.size();
  }
  return A.Status;
}
EFI_STATUS EFIAPI HostUpdate(UINT16 Handle, UINT8 *Record, UINT16 Size) {
  return Update(Handle, Record, Size, CopyIndex((uint64_t)(uintptr_t)Record));
}
// GetRecordByType and UpdateRecord are set in each run; every other member is zeroed first.
SMBIOS_RECORD_PROTOCOL gHostSmbios;
// The platform's own services, saved so the logging wrappers can forward to them and so they can
// be put back after the call.
EFI_FREE_POOL gPlatformFreePool = nullptr;
EFI_LOCATE_PROTOCOL gPlatformLocate = nullptr;
EFI_STATUS EFIAPI HostFreePool(VOID *Buffer) {
  gStream.Log.push_back("FreePool copy " + std::to_string(CopyIndex((uint64_t)(uintptr_t)Buffer)));
  return gPlatformFreePool(Buffer);
}
EFI_STATUS EFIAPI HostLocate(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  gStream.Log.push_back("LocateProtocol " + GuidText(*Guid));
  return gPlatformLocate(Guid, Registration, Interface);
}

void Begin(FuzzInput &Input, uint8_t *Shape) {
  gStream = STREAM();
  gStream.Input = &Input;
  *Shape = Input.U8();
  gStream.Endless = (*Shape & 2) != 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = DxeImage();
  IMAGE_OBSERVATION Host, Shipped;
  std::vector<std::string> HostLog;
  {
    FuzzInput Input(Data, Size);
    SimPlatform Sim;
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    uint8_t Shape;
    Begin(Input, &Shape);
    std::memset(&gHostSmbios, 0, sizeof(gHostSmbios));
    gHostSmbios.GetRecordByType = HostGet;
    gHostSmbios.UpdateRecord = HostUpdate;
    // Absence is made by giving the platform no protocol, matching Present for the image's stub.
    Platform.Smbios = (Shape & 1) != 0 ? nullptr : &gHostSmbios;
    EFI_BOOT_SERVICES *Services = DxeFuzzBootServices();
    gPlatformFreePool = Services->FreePool;
    gPlatformLocate = Services->LocateProtocol;
    Services->FreePool = HostFreePool;
    Services->LocateProtocol = HostLocate;
    OnSlotFixTrigger(nullptr, nullptr);
    // The wrappers are undone so later runs see the platform's services.
    Services->FreePool = gPlatformFreePool;
    Services->LocateProtocol = gPlatformLocate;
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    // Saved here because Begin in the image run clears gStream.
    HostLog = gStream.Log;
    DxeFuzzEnd();
  }
  {
    FuzzInput Input(Data, Size);
    SimPlatform Sim;
    Sim.SetFaultHandler([](const SimAccess &Access) {
      FuzzFail("image: access outside every simulated window: %s", Access.ToString().c_str());
    });
    DxeFuzzBegin();
    uint8_t Shape;
    Begin(Input, &Shape);
    DxeImageBegin(Image);
    // The image outlives a run, so its stubs are made once; the stub lambdas capture nothing and
    // reach the per-run state through these statics and gStream.
    static uint64_t StubGet = 0, StubUpdate = 0, StubFree = 0, StubLocate = 0, Protocol = 0;
    static bool Present = false;
    if (StubGet == 0) {
      StubGet = Image.Stub("GetRecordByType", [](FUZZ_IMAGE &I) -> uint64_t {
        // The type and instance are UINT8 parameters, so only their low bytes are taken from the
        // registers.
        ANSWER A = Get(I.Argument(0) & 0xFF, I.Argument(1) & 0xFF);
        uint64_t Record = 0;
        uint16_t Length = 17;
        if (A.Copy) {
          // The extra byte gives even a zero-length copy an allocation of its own.
          Record = I.Allocate(A.Bytes.size() + 1, 8);
          I.Write(Record, A.Bytes.data(), A.Bytes.size());
          gStream.Copies.push_back(Record);
          Length = (uint16_t)A.Bytes.size();
        }
        // Mirrors HostGet: a success without a copy hands back a null record of size 17, an error
        // writes nothing.
        if (A.Copy || A.Status == EFI_SUCCESS) {
          I.WritePointer(I.Argument(2), Record);
          I.Write(I.Argument(3), &Length, 2);
        }
        return A.Status;
      });
      StubUpdate = Image.Stub("UpdateRecord", [](FUZZ_IMAGE &I) -> uint64_t {
        uint64_t Record = I.Argument(1), Length = I.Argument(2) & 0xFFFF;
        // The record is read only up to kMaxRecord bytes, as Update logs bytes only below that
        // bound.
        std::vector<uint8_t> Bytes(Length <= kMaxRecord ? Length : 0);
        I.Read(Record, Bytes.data(), Bytes.size());
        return Update(I.Argument(0) & 0xFFFF, Bytes.data(), Length, CopyIndex(Record));
      });
      // Logs which copy is freed but frees nothing, unlike the host, which forwards to the
      // platform's FreePool.
      StubFree = Image.Stub("FreePool", [](FUZZ_IMAGE &I) -> uint64_t {
        gStream.Log.push_back("FreePool copy " + std::to_string(CopyIndex(I.Argument(0))));
        return 0;
      });
      StubLocate = Image.Stub("LocateProtocol", [](FUZZ_IMAGE &I) -> uint64_t {
        EFI_GUID Guid;
        I.Read(I.Argument(0), &Guid, sizeof(Guid));
        gStream.Log.push_back("LocateProtocol " + GuidText(Guid));
        if (!CompareGuid(&Guid, &gSmbiosRecordProtocolGuid) || !Present) {
          return EFI_NOT_FOUND;
        }
        I.WritePointer(I.Argument(2), Protocol);
        return 0;
      });
    }
    Present = (Shape & 1) == 0;
    // The protocol is allocated afresh each run; LocateProtocol returns it only when Present and
    // the GUID is the SMBIOS record protocol's.
    Protocol = Image.Allocate(10 * 8, 8);
    Image.WritePointer(Protocol + offsetof(SMBIOS_RECORD_PROTOCOL, GetRecordByType), StubGet);
    Image.WritePointer(Protocol + offsetof(SMBIOS_RECORD_PROTOCOL, UpdateRecord), StubUpdate);
    // The stubs go into the boot services table the image reaches through mBootServices.
    uint64_t Services = Image.ReadPointer(Image.Symbol("mBootServices"));
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, FreePool), StubFree);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, LocateProtocol), StubLocate);
    uint64_t Ignored;
    // A notify function's event and context, both null; its status is not compared.
    FUZZ_CHECK(Image.Call(Image.Symbol("OnSlotFixTrigger"), {0, 0}, &Ignored),
               "image: the slot fix-up faulted: %s", Image.Fault().c_str());
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    DxeFuzzEnd();
  }
  // Runs to the end of the longer log, so a call one build made and the other did not also fails.
  for (size_t Index = 0; Index < HostLog.size() || Index < gStream.Log.size(); Index++) {
    bool Same = Index < HostLog.size() && Index < gStream.Log.size() &&
                HostLog[Index] == gStream.Log[Index];
    if (!Same) {
      // Names a service by its log entry's first word, or "(none)" past the end of that log.
      auto Name = [](const std::vector<std::string> &Log, size_t At) {
        return At < Log.size() ? Log[At].substr(0, Log[At].find(' ')) : std::string("(none)");
      };
      FuzzFail(
          "image: service call %zu is %s, the host build's %s (or what they were handed differs)",
          Index, Name(gStream.Log, Index).c_str(), Name(HostLog, Index).c_str());
    }
  }
  // The traces and debug port text are compared only after the service logs agree.
  std::string Difference = FirstDifference(Host, Shipped);
  FUZZ_CHECK(Difference.empty(), "image: the slot fix-up: %s", Difference.c_str());
  return 0;
}
