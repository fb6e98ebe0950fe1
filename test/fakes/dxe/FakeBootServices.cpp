/*
 * Fakes the UEFI boot services that a DXE driver calls: events, protocol install/notify/locate,
 * pool and CopyMem. Every static service except CopyMem reaches the live instance through
 * gCurrent, which the constructor sets and the destructor restores, so fakes can nest. Installing
 * a protocol signals every open event that watches its GUID. Signalling queues the event and
 * dispatches, within the same call, each notify whose TPL is above the current one. Pool blocks
 * are kept after free, with a zeroed guard tail, so leaks, double frees, foreign frees and
 * overruns become test failures. Tests script failures per service and inspect events,
 * installations, the call log and pool counts.
 */
#include "fakes/dxe/FakeBootServices.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SimPlatform.h"

namespace {
// The instance that the static service functions act on.
FakeBootServices *gCurrent = nullptr;
// Number of zero bytes placed after each allocation and checked on free, to catch writes past the
// end.
constexpr UINTN kPoolGuard = 16;

bool Contains(const std::vector<EFI_GUID> &Guids, const EFI_GUID &Guid) {
  for (const EFI_GUID &Candidate : Guids) {
    if (CompareGuid(&Candidate, &Guid)) {
      return true;
    }
  }
  return false;
}
}  // namespace

// mPrevious keeps the outer fake so the destructor can restore it. Nested fakes must therefore be
// destroyed in reverse order of construction.
FakeBootServices::FakeBootServices() : mServices(), mSystemTable(), mPrevious(gCurrent) {
  mServices.Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  mServices.CreateEvent = CreateEvent;
  mServices.CreateEventEx = CreateEventEx;
  mServices.SignalEvent = SignalEvent;
  mServices.CloseEvent = CloseEvent;
  mServices.InstallProtocolInterface = InstallProtocolInterface;
  mServices.RegisterProtocolNotify = RegisterProtocolNotify;
  mServices.LocateProtocol = LocateProtocol;
  mServices.AllocatePool = AllocatePoolService;
  mServices.FreePool = FreePool;
  mServices.CopyMem = CopyMem;
  mSystemTable.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  mSystemTable.BootServices = &mServices;
  gCurrent = this;
}

// Any block still live when the fake goes away fails the test.
FakeBootServices::~FakeBootServices() {
  EXPECT_EQ(LivePoolBlocks(), 0u) << "pool blocks leaked";
  gCurrent = mPrevious;
}

FakeBootServices *FakeBootServices::Current() { return gCurrent; }

// ---- Events ----

EFI_STATUS FakeBootServices::MakeEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                       VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  // Notify-type events need a notify function and a TPL above TPL_APPLICATION and no higher than
  // TPL_HIGH_LEVEL. The event is owned by mEvents, and its raw pointer serves as the handle.
  // InGroup, not the GUID value, marks whether the event belongs to a group.
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0 &&
      (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Created = std::make_unique<FakeEvent>();
  Created->Type = Type;
  Created->NotifyTpl = NotifyTpl;
  Created->Notify = Notify;
  Created->Context = Context;
  Created->InGroup = Group != nullptr;
  Created->Group = Group != nullptr ? *Group : EFI_GUID{};
  *Event = Created.get();
  mEvents.push_back(std::move(Created));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY Notify, VOID *Context,
                                                EFI_EVENT *Event) {
  FakeBootServices *Self = gCurrent;
  Self->Log(Service::CreateEvent, nullptr);
  // CreateEventResults is consumed one entry per call. A scripted failure is returned without
  // creating an event, a scripted success creates one, and once the list is empty every call
  // creates. The call is logged before this check, so failed calls are counted too.
  if (!Self->CreateEventResults.empty()) {
    EFI_STATUS Status = Self->CreateEventResults.front();
    Self->CreateEventResults.erase(Self->CreateEventResults.begin());
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  return Self->MakeEvent(Type, NotifyTpl, Notify, Context, nullptr, Event);
}

EFI_STATUS EFIAPI FakeBootServices::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl,
                                                  EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                                  CONST EFI_GUID *Group, EFI_EVENT *Event) {
  FakeBootServices *Self = gCurrent;
  Self->Log(Service::CreateEventEx, Group);
  // Unlike CreateEventResults, this result is not consumed: it fails every CreateEventEx call
  // until it is reset.
  if (Self->CreateEventExResult != EFI_SUCCESS) {
    return Self->CreateEventExResult;
  }
  return Self->MakeEvent(Type, NotifyTpl, Notify, const_cast<VOID *>(Context), Group, Event);
}

// Stores the simulator's current trace length with each call, so a test can place a service call
// among the hardware accesses. The length is 0 when there is no simulator, and a null GUID is
// stored as a zeroed one.
void FakeBootServices::Log(Service Which, const EFI_GUID *Guid, EFI_HANDLE HandleIn) {
  SimPlatform *Sim = SimPlatform::Current();
  CallLog.push_back({Which, Guid == nullptr ? EFI_GUID{} : *Guid, HandleIn,
                     Sim == nullptr ? 0 : Sim->Trace().size()});
}

// Closed events are also returned, so callers must check Closed themselves.
FakeEvent *FakeBootServices::Find(EFI_EVENT Event) const {
  for (const auto &Candidate : mEvents) {
    if (Candidate.get() == Event) {
      return Candidate.get();
    }
  }
  return nullptr;
}

// Events without EVT_NOTIFY_SIGNAL, such as wait-only events, are ignored.
void FakeBootServices::Signal(FakeEvent *Event) {
  // A signalled event whose notify has not run yet is not queued twice.
  if (Event->Closed || Event->Pending || (Event->Type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  Event->Pending = true;
  mQueue.push_back(Event);
}

// Runs queued notify functions whose TPL is above the current one, highest
// TPL first and in signal order within a TPL.
void FakeBootServices::Dispatch() {
  // The queue is rescanned each round, so events signalled by a notify are picked up. The strict
  // comparison keeps the earliest-queued event among equal TPLs. For example, with a queue of A at
  // TPL_CALLBACK, then B and C at TPL_NOTIFY, the order is B, C, A. While a notify runs, mTpl is
  // raised to its TPL, so a nested Dispatch runs only higher events.
  for (;;) {
    auto Next = mQueue.end();
    for (auto It = mQueue.begin(); It != mQueue.end(); ++It) {
      if ((*It)->NotifyTpl > mTpl &&
          (Next == mQueue.end() || (*It)->NotifyTpl > (*Next)->NotifyTpl)) {
        Next = It;
      }
    }
    if (Next == mQueue.end()) {
      return;
    }
    FakeEvent *Event = *Next;
    mQueue.erase(Next);
    Event->Pending = false;
    EFI_TPL Saved = mTpl;
    mTpl = Event->NotifyTpl;
    Event->Runs++;
    Event->TplAtLastRun = mTpl;
    Event->Notify(Event, Event->Context);
    mTpl = Saved;
  }
}

EFI_STATUS EFIAPI FakeBootServices::SignalEvent(EFI_EVENT Handle) {
  FakeBootServices *Self = gCurrent;
  FakeEvent *Event = Self->Find(Handle);
  if (Event == nullptr || Event->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member of a group signals every member of that group, including closed ones,
  // which Signal then skips.
  if (Event->InGroup) {
    Self->SignalEventGroup(Event->Group);
    return EFI_SUCCESS;
  }
  Self->Signal(Event);
  Self->Dispatch();
  return EFI_SUCCESS;
}

void FakeBootServices::SignalEventGroup(const EFI_GUID &Group) {
  for (const auto &Event : mEvents) {
    if (Event->InGroup && CompareGuid(&Event->Group, &Group)) {
      Signal(Event.get());
    }
  }
  Dispatch();
}

// Closing an event drops its watches, so later installations no longer signal it. It also removes
// the event from the queue, so a pending notify never runs. Closing an event twice, or an unknown
// handle, fails the test.
EFI_STATUS EFIAPI FakeBootServices::CloseEvent(EFI_EVENT Handle) {
  FakeBootServices *Self = gCurrent;
  FakeEvent *Event = Self->Find(Handle);
  if (Event == nullptr || Event->Closed) {
    ADD_FAILURE() << "CloseEvent of an event that is not open";
    return EFI_INVALID_PARAMETER;
  }
  Event->Closed = true;
  Event->Watches.clear();
  for (auto It = Self->mQueue.begin(); It != Self->mQueue.end(); ++It) {
    if (*It == Event) {
      Self->mQueue.erase(It);
      break;
    }
  }
  Event->Pending = false;
  return EFI_SUCCESS;
}

// ---- Protocols ----

EFI_STATUS EFIAPI FakeBootServices::InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                             EFI_INTERFACE_TYPE Type,
                                                             VOID *Interface) {
  FakeBootServices *Self = gCurrent;
  // The call is logged before its arguments are checked, so rejected calls also appear in the call
  // log.
  Self->Log(Service::Install, Protocol, Handle == nullptr ? nullptr : *Handle);
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  if (Self->InstallResult != EFI_SUCCESS) {
    return Self->InstallResult;
  }
  // A null handle gets a new one-byte handle. Only the same GUID on the same handle is refused, so
  // the same GUID can be installed on a fresh handle again and again.
  if (*Handle == nullptr) {
    Self->mHandles.push_back(std::make_unique<UINT8>(0));
    *Handle = Self->mHandles.back().get();
  }
  for (const Installation &Existing : Self->mInstalled) {
    if (Existing.Handle == *Handle && CompareGuid(&Existing.Protocol, Protocol)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Self->mInstalled.push_back({*Handle, *Protocol, Interface});
  // Watching notifies run before this call returns, so a test sees their effects straight after
  // installing.
  for (const auto &Event : Self->mEvents) {
    if (!Event->Closed && Contains(Event->Watches, *Protocol)) {
      Self->Signal(Event.get());
    }
  }
  Self->Dispatch();
  return EFI_SUCCESS;
}

// Always passes a null handle, so each call creates a new handle.
EFI_HANDLE FakeBootServices::InstallProtocol(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mServices.InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Protocol),
                                                         EFI_NATIVE_INTERFACE, Interface);
  EXPECT_EQ(Status, EFI_SUCCESS) << "test's own installation failed";
  return Handle;
}

EFI_STATUS EFIAPI FakeBootServices::RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Handle,
                                                           VOID **Registration) {
  FakeBootServices *Self = gCurrent;
  // Unlike Install, arguments are checked before logging, so rejected calls are not counted.
  if (Protocol == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self->Log(Service::RegisterNotify, Protocol);
  for (const GuidStatus &Failure : Self->mRegisterNotifyFailures) {
    if (CompareGuid(&Failure.Protocol, Protocol)) {
      return Failure.Status;
    }
  }
  FakeEvent *Event = Self->Find(Handle);
  if (Event == nullptr || Event->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  Event->Watches.push_back(*Protocol);
  *Registration = Event;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::LocateProtocol(EFI_GUID *Protocol, VOID *Registration,
                                                   VOID **Interface) {
  FakeBootServices *Self = gCurrent;
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EXPECT_EQ(Registration, nullptr) << "LocateProtocol by registration is not simulated";
  Self->Log(Service::Locate, Protocol);
  *Interface = nullptr;
  for (const GuidStatus &Failure : Self->mLocateFailures) {
    if (CompareGuid(&Failure.Protocol, Protocol)) {
      return Failure.Status;
    }
  }
  for (const Installation &Existing : Self->mInstalled) {
    if (CompareGuid(&Existing.Protocol, Protocol)) {
      *Interface = Existing.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Failures stay in force for the rest of the test. When a GUID has several entries, the first one
// wins.
void FakeBootServices::FailRegisterNotify(const EFI_GUID &Protocol, EFI_STATUS Status) {
  mRegisterNotifyFailures.push_back({Protocol, Status});
}

void FakeBootServices::FailLocate(const EFI_GUID &Protocol, EFI_STATUS Status) {
  mLocateFailures.push_back({Protocol, Status});
}

// ---- Inspection ----

std::vector<FakeEvent *> FakeBootServices::Events() const {
  std::vector<FakeEvent *> Result;
  for (const auto &Event : mEvents) {
    Result.push_back(Event.get());
  }
  return Result;
}

// Only open events are listed, so an event drops out of this list once it is closed.
std::vector<FakeEvent *> FakeBootServices::Watching(const EFI_GUID &Protocol) const {
  std::vector<FakeEvent *> Result;
  for (const auto &Event : mEvents) {
    if (!Event->Closed && Contains(Event->Watches, Protocol)) {
      Result.push_back(Event.get());
    }
  }
  return Result;
}

std::vector<FakeEvent *> FakeBootServices::InGroup(const EFI_GUID &Group) const {
  std::vector<FakeEvent *> Result;
  for (const auto &Event : mEvents) {
    if (Event->InGroup && CompareGuid(&Event->Group, &Group)) {
      Result.push_back(Event.get());
    }
  }
  return Result;
}

std::vector<VOID *> FakeBootServices::Interfaces(const EFI_GUID &Protocol) const {
  std::vector<VOID *> Result;
  for (const Installation &Existing : mInstalled) {
    if (CompareGuid(&Existing.Protocol, &Protocol)) {
      Result.push_back(Existing.Interface);
    }
  }
  return Result;
}

// Counts logged calls of one service for one GUID, so calls that returned early still count if
// they were logged.
unsigned FakeBootServices::CallsOf(Service Which, const EFI_GUID &Protocol) const {
  unsigned Count = 0;
  for (const ServiceCall &Call : CallLog) {
    Count += Call.Which == Which && CompareGuid(&Call.Guid, &Protocol) ? 1 : 0;
  }
  return Count;
}

unsigned FakeBootServices::RegisterNotifyCalls(const EFI_GUID &Protocol) const {
  return CallsOf(Service::RegisterNotify, Protocol);
}

unsigned FakeBootServices::LocateCalls(const EFI_GUID &Protocol) const {
  return CallsOf(Service::Locate, Protocol);
}

// ---- Pool ----

VOID *FakeBootServices::AllocatePool(UINTN Size) {
  // Freed blocks are kept, so an address is never handed out twice and a
  // double free is told apart from a free of a foreign pointer.
  mPool.push_back({std::make_unique<UINT8[]>(Size + kPoolGuard), Size, false});
  // The body is filled with 0xAF so that code reading before writing does not see zeros. The guard
  // tail is zeroed so that FreePool can detect overruns.
  std::memset(mPool.back().Bytes.get(), 0xAF, Size);
  std::memset(mPool.back().Bytes.get() + Size, 0x00, kPoolGuard);
  return mPool.back().Bytes.get();
}

EFI_STATUS EFIAPI FakeBootServices::AllocatePoolService(EFI_MEMORY_TYPE, UINTN Size,
                                                        VOID **Buffer) {
  // The memory type is ignored and any size, including 0, succeeds.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = gCurrent->AllocatePool(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePool(VOID *Buffer) {
  FakeBootServices *Self = gCurrent;
  // An overrun is reported, but the block is still marked freed, so it is not also counted as a
  // leak.
  for (PoolBlock &Block : Self->mPool) {
    if (Block.Bytes.get() == Buffer) {
      if (Block.Freed) {
        ADD_FAILURE() << "FreePool of a block already freed";
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN Index = 0; Index < kPoolGuard; Index++) {
        if (Block.Bytes[Block.Size + Index] != 0) {
          ADD_FAILURE() << "pool block written past its end";
          break;
        }
      }
      Block.Freed = true;
      return EFI_SUCCESS;
    }
  }
  ADD_FAILURE() << "FreePool of a pointer that is no pool block";
  return EFI_INVALID_PARAMETER;
}

bool FakeBootServices::IsLivePool(const VOID *Buffer) const {
  for (const PoolBlock &Block : mPool) {
    if (Block.Bytes.get() == Buffer) {
      return !Block.Freed;
    }
  }
  return false;
}

unsigned FakeBootServices::LivePoolBlocks() const {
  unsigned Count = 0;
  for (const PoolBlock &Block : mPool) {
    Count += Block.Freed ? 0 : 1;
  }
  return Count;
}

unsigned FakeBootServices::FreedPoolBlocks() const {
  // Counts every block ever allocated minus the live ones, so each successful free counts once.
  return (unsigned)mPool.size() - LivePoolBlocks();
}

// ---- Memory ----

VOID EFIAPI FakeBootServices::CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  SimPlatform *Sim = SimPlatform::Current();
  uint64_t From = (uint64_t)(UINTN)Source;
  // When the source range is mapped in the simulator, the bytes are read one at a time through
  // Sim->Read, so the copy shows up in its trace as 1-byte reads. Otherwise memmove copies host
  // memory, and overlapping ranges are allowed.
  if (Sim != nullptr && Length != 0 && Sim->IsMapped(From, Length)) {
    UINT8 *To = (UINT8 *)Destination;
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = (UINT8)Sim->Read(From + Index, 1);
    }
    return;
  }
  std::memmove(Destination, Source, Length);
}
