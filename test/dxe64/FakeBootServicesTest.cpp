// The fake boot services keep the event and pool rules the module tests
// rely on; if these broke, module tests could pass for the wrong reason.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "SimPlatform.h"
#include "fakes/dxe/FakeBootServices.h"

namespace {
// Checks the fake boot services against the event and pool rules. Protocol notifications fire only
// for installations made after registration, and they stop once the event is closed. A group
// signal runs every member, and a same-TPL signal made inside a notify waits until that notify
// returns. Pool misuse raises nonfatal test failures. CopyMem reads addresses mapped in a
// SimPlatform through its traced accesses. Create builds the TPL_CALLBACK notify-signal events,
// and Log records the order in which notify functions run.
constexpr EFI_GUID kWatched = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kGroup = {0x11, 0x12, 0x13, {4, 5, 6, 7, 8, 9, 10, 11}};

// Shared notify context. Order collects the numbers the notify functions append; Boot and Inner
// are only used by SignalInner to signal a second event.
struct Log {
  std::vector<int> Order;
  FakeBootServices *Boot = nullptr;
  EFI_EVENT Inner = nullptr;
};

VOID EFIAPI Append1(EFI_EVENT, VOID *Context) { ((Log *)Context)->Order.push_back(1); }
VOID EFIAPI Append2(EFI_EVENT, VOID *Context) { ((Log *)Context)->Order.push_back(2); }
// Signals another TPL_CALLBACK event: it must wait until this one returns.
VOID EFIAPI SignalInner(EFI_EVENT, VOID *Context) {
  Log *State = (Log *)Context;
  State->Order.push_back(10);
  State->Boot->Services()->SignalEvent(State->Inner);
  State->Order.push_back(11);
}

// Uses CreateEventEx when a group is given and CreateEvent otherwise. A failed create is recorded
// with EXPECT, not ASSERT, so the test goes on with a possibly null event.
EFI_EVENT Create(FakeBootServices &Boot, EFI_EVENT_NOTIFY Notify, Log *Context,
                 const EFI_GUID *Group = nullptr) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      Group == nullptr
          ? Boot.Services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &Event)
          : Boot.Services()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, Group,
                                           &Event);
  EXPECT_EQ(Status, EFI_SUCCESS);
  return Event;
}

TEST(FakeBootServices, ProtocolNotifyFiresForLaterInstallationsUntilClosed) {
  FakeBootServices Boot;
  Log State;
  UINT8 Interfaces[3];
  Boot.InstallProtocol(kWatched, &Interfaces[0]);
  EFI_EVENT Event = Create(Boot, Append1, &State);
  VOID *Registration = nullptr;
  ASSERT_EQ(Boot.Services()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&kWatched), Event,
                                                    &Registration),
            EFI_SUCCESS);
  // The interface installed before registration must not count as a new installation.
  EXPECT_TRUE(State.Order.empty()) << "earlier instance must not fire";

  Boot.InstallProtocol(kWatched, &Interfaces[1]);
  EXPECT_EQ(State.Order, std::vector<int>{1});
  EXPECT_EQ(Boot.Services()->CloseEvent(Event), EFI_SUCCESS);
  Boot.InstallProtocol(kWatched, &Interfaces[2]);
  EXPECT_EQ(State.Order, std::vector<int>{1});
  EXPECT_EQ(Boot.Interfaces(kWatched).size(), 3u);
}

TEST(FakeBootServices, GroupSignalRunsEveryMemberAndNestedSignalsWait) {
  FakeBootServices Boot;
  Log State;
  State.Boot = &Boot;
  State.Inner = Create(Boot, Append2, &State);
  Create(Boot, SignalInner, &State, &kGroup);
  Create(Boot, Append1, &State, &kGroup);

  Boot.SignalEventGroup(kGroup);

  // SignalInner was created before Append1. Its own signal of Inner is only queued, so 11 follows
  // 10 at once, Append1 adds 1, and the deferred Append2 adds 2 last.
  EXPECT_EQ(State.Order, (std::vector<int>{10, 11, 1, 2}));
  // The TPL raised for the callbacks must be back at application level afterwards.
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
}

TEST(FakeBootServices, PoolMisuseFailsTheTest) {
  // A block still allocated when the fake is destroyed must be reported as leaked.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeBootServices Boot;
        Boot.AllocatePool(8);
      },
      "leaked");
  FakeBootServices Boot;
  VOID *Block = Boot.AllocatePool(8);
  EXPECT_EQ(Boot.Services()->FreePool(Block), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(Boot.Services()->FreePool(Block), "already freed");
  UINT8 Foreign[8];
  EXPECT_NONFATAL_FAILURE(Boot.Services()->FreePool(Foreign), "no pool block");
  // The address of a local buffer was never returned as an event, so closing it must fail.
  EXPECT_NONFATAL_FAILURE(Boot.Services()->CloseEvent(&Foreign), "not open");
  UINT8 *Overrun = (UINT8 *)Boot.AllocatePool(4);
  // Writes one byte past the 4-byte block; the fake notices only when the block is freed.
  Overrun[4] = 1;
  EXPECT_NONFATAL_FAILURE(Boot.Services()->FreePool(Overrun), "past its end");
}

TEST(FakeBootServices, CopyMemReadsMappedWindowsThroughTheSimulation) {
  SimPlatform Sim;
  Sim.MapRam(0x3800000000ull, 0x1000, 0x00);
  // Poke16 stores 0xBEEF little-endian, so the bytes at 0x10 and 0x11 are 0xEF and 0xBE.
  Sim.Poke16(0x3800000010ull, 0xBEEF);
  FakeBootServices Boot;

  UINT8 Bytes[2] = {};
  Boot.Services()->CopyMem(Bytes, (VOID *)0x3800000010ull, 2);
  EXPECT_EQ(Bytes[0], 0xEF);
  EXPECT_EQ(Bytes[1], 0xBE);
  // CopyMem reads the mapped window one byte at a time, in address order.
  EXPECT_EQ(Sim.Trace(),
            (std::vector<SimAccess>{Rd(0x3800000010ull, 1, 0xEF), Rd(0x3800000011ull, 1, 0xBE)}));

  const UINT8 Host[3] = {1, 2, 3};
  UINT8 Copy[3] = {};
  Boot.Services()->CopyMem(Copy, (VOID *)Host, 3);
  EXPECT_EQ(Copy[2], 3);
  // Copying from host memory adds no accesses to the simulation's trace.
  EXPECT_EQ(Sim.Trace().size(), 2u);
}
}  // namespace
