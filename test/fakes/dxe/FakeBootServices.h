// Boot services with the event semantics the DXE module relies on:
// notify-signal events, event groups, protocol notifications that fire only
// for later installations, closing, and notify functions dispatched at their
// own TPL (so a signal raised inside a TPL_CALLBACK notify waits until that
// notify returns). Pool blocks are tracked: a leak, a double free or a free
// of a foreign pointer fails the running test. CopyMem reads its source
// through the simulated platform when the source lies in a mapped window.
// Constructing one makes it the current instance the table's functions use.
#pragma once

#include <memory>
#include <vector>

#include "UefiDxe.h"

struct FakeEvent {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID *Context;
  bool InGroup;
  EFI_GUID Group;
  bool Closed = false;
  bool Pending = false;
  unsigned Runs = 0;              // notify function calls
  EFI_TPL TplAtLastRun = 0;       // the TPL the last notify ran at
  std::vector<EFI_GUID> Watches;  // protocols registered with RegisterProtocolNotify
};

class FakeBootServices {
 public:
  FakeBootServices();
  ~FakeBootServices();
  FakeBootServices(const FakeBootServices &) = delete;
  FakeBootServices &operator=(const FakeBootServices &) = delete;
  static FakeBootServices *Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &mSystemTable; }
  EFI_BOOT_SERVICES *Services() { return &mServices; }
  EFI_TPL CurrentTpl() const { return mTpl; }

  // ---- What other drivers and the DXE core do ----
  // Installs Interface on a new handle through the table, as another driver
  // would; protocol notifications fire before this returns.
  EFI_HANDLE InstallProtocol(const EFI_GUID &Protocol, VOID *Interface);
  // Signals every open event of the group (as the core does for ReadyToBoot).
  void SignalEventGroup(const EFI_GUID &Group);

  // ---- Inspection ----
  std::vector<FakeEvent *> Events() const;
  // Open events with a notification registered for Protocol.
  std::vector<FakeEvent *> Watching(const EFI_GUID &Protocol) const;
  // Events created in Group (open or closed).
  std::vector<FakeEvent *> InGroup(const EFI_GUID &Group) const;
  std::vector<VOID *> Interfaces(const EFI_GUID &Protocol) const;
  unsigned RegisterNotifyCalls(const EFI_GUID &Protocol) const;
  unsigned LocateCalls(const EFI_GUID &Protocol) const;
  // The event and protocol services in the order they were called, each
  // with the GUID it names (zero for CreateEvent), the handle variable as
  // InstallProtocolInterface found it, and how many accesses the simulated
  // platform had seen by then (to place hardware accesses among the calls).
  enum class Service { CreateEvent, CreateEventEx, Install, RegisterNotify, Locate };
  struct ServiceCall {
    Service Which;
    EFI_GUID Guid;
    EFI_HANDLE HandleIn;
    size_t SimAccesses;
  };
  std::vector<ServiceCall> CallLog;

  // ---- Failures on request ----
  // Each CreateEvent call takes the front status, if any: any status but
  // EFI_SUCCESS is returned and no event is made.
  std::vector<EFI_STATUS> CreateEventResults;
  EFI_STATUS CreateEventExResult = EFI_SUCCESS;
  EFI_STATUS InstallResult = EFI_SUCCESS;
  void FailRegisterNotify(const EFI_GUID &Protocol, EFI_STATUS Status);
  void FailLocate(const EFI_GUID &Protocol, EFI_STATUS Status);
  // LocateProtocol for Protocol answers EFI_SUCCESS with a null interface.
  void LocateAnswersNull(const EFI_GUID &Protocol) { FailLocate(Protocol, EFI_SUCCESS); }

  // ---- Pool ----
  // A block as the firmware's pool would hand it out (not zeroed), followed
  // by a zeroed guard: a read past the end sees zeros, a write past the end
  // fails the test when the block is freed.
  VOID *AllocatePool(UINTN Size);
  bool IsLivePool(const VOID *Buffer) const;
  unsigned LivePoolBlocks() const;
  unsigned FreedPoolBlocks() const;

 private:
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                       VOID *Context, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                         CONST VOID *Context, CONST EFI_GUID *Group,
                                         EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE Type, VOID *Interface);
  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length);

  EFI_STATUS MakeEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                       const EFI_GUID *Group, EFI_EVENT *Event);
  FakeEvent *Find(EFI_EVENT Event) const;
  void Signal(FakeEvent *Event);
  void Dispatch();
  void Log(Service Which, const EFI_GUID *Guid, EFI_HANDLE HandleIn = nullptr);
  unsigned CallsOf(Service Which, const EFI_GUID &Protocol) const;

  struct Installation {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    VOID *Interface;
  };
  struct GuidStatus {
    EFI_GUID Protocol;
    EFI_STATUS Status;
  };
  struct PoolBlock {
    std::unique_ptr<UINT8[]> Bytes;
    UINTN Size;
    bool Freed;
  };

  EFI_BOOT_SERVICES mServices;
  EFI_SYSTEM_TABLE mSystemTable;
  EFI_TPL mTpl = TPL_APPLICATION;
  std::vector<std::unique_ptr<FakeEvent>> mEvents;
  std::vector<FakeEvent *> mQueue;  // signalled, notify not yet run
  std::vector<std::unique_ptr<UINT8>> mHandles;
  std::vector<Installation> mInstalled;
  std::vector<GuidStatus> mRegisterNotifyFailures;
  std::vector<GuidStatus> mLocateFailures;
  std::vector<PoolBlock> mPool;
  FakeBootServices *mPrevious;
};
