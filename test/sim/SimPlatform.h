// A simulated physical address space for host tests and fuzzing. It stands
// behind the hw/ primitives: ECAM windows (absent functions read all ones),
// the PCH sideband window and plain platform memory such as device BARs.
// Every access is recorded; an access that lands in no mapped window is a
// fault, reported through the fault handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "RegisterAddress.h"

struct SimAccess {
  uint64_t Address;
  unsigned Width;  // bytes: 1, 2 or 4
  bool Write;
  uint64_t Value;

  bool operator==(const SimAccess &Other) const {
    return Address == Other.Address && Width == Other.Width && Write == Other.Write &&
           Value == Other.Value;
  }
  std::string ToString() const;
};

// Shorthands that make expected traces read like a register manual.
inline SimAccess Rd(uint64_t Address, unsigned Width, uint64_t Value) {
  return {Address, Width, false, Value};
}
inline SimAccess Wr(uint64_t Address, unsigned Width, uint64_t Value) {
  return {Address, Width, true, Value};
}

class SimPlatform {
 public:
  using FaultHandler = std::function<void(const SimAccess &)>;

  // The newest live instance is the one the hw/ primitives reach.
  SimPlatform();
  ~SimPlatform();
  SimPlatform(const SimPlatform &) = delete;
  SimPlatform &operator=(const SimPlatform &) = delete;
  static SimPlatform *Current();

  // What a fault does when a test does not say otherwise (set once by the
  // test main or the fuzzing harness).
  static void SetDefaultFaultHandler(FaultHandler Handler);
  void SetFaultHandler(FaultHandler Handler) { Fault = std::move(Handler); }

  // ---- Windows ----
  // ECAM of Buses buses at Base. Only functions added with AddFunction answer.
  void MapEcam(uint64_t Base, unsigned Buses = 256);
  // Makes bus/device/function present in the ECAM window at Base; its
  // configuration space starts zeroed except for the given IDs.
  void AddFunction(uint64_t EcamBase, unsigned Bus, unsigned Device, unsigned Function,
                   uint16_t VendorId = 0x8086, uint16_t DeviceId = 0x0000);
  // The sideband window at 0xFD000000, 16 MiB; registers read 0 until set.
  void MapSideband();
  // Plain memory; bytes read Fill until written.
  void MapRam(uint64_t Base, uint64_t Size, uint8_t Fill = 0);

  // Address of a configuration register inside the ECAM window at EcamBase,
  // laid out by the modules' own formula.
  static constexpr uint64_t Ecam(uint64_t EcamBase, unsigned Bus, unsigned Device,
                                 unsigned Function, unsigned Register) {
    return EcamBase + PcieEcamOffset(Bus, Device, Function, Register);
  }

  // ---- Back door: set up or inspect state without tracing ----
  void Poke(uint64_t Address, unsigned Width, uint64_t Value);
  uint64_t Peek(uint64_t Address, unsigned Width) const;
  void Poke8(uint64_t Address, uint8_t Value) { Poke(Address, 1, Value); }
  void Poke16(uint64_t Address, uint16_t Value) { Poke(Address, 2, Value); }
  void Poke32(uint64_t Address, uint32_t Value) { Poke(Address, 4, Value); }
  uint8_t Peek8(uint64_t Address) const { return (uint8_t)Peek(Address, 1); }
  uint16_t Peek16(uint64_t Address) const { return (uint16_t)Peek(Address, 2); }
  uint32_t Peek32(uint64_t Address) const { return (uint32_t)Peek(Address, 4); }
  bool IsMapped(uint64_t Address, uint64_t Length) const;

  // ---- Trace ----
  const std::vector<SimAccess> &Trace() const { return Accesses; }
  // The accesses that fall inside [Base, Base + Size).
  std::vector<SimAccess> TraceIn(uint64_t Base, uint64_t Size) const;
  std::vector<SimAccess> Writes() const;
  void ClearTrace() { Accesses.clear(); }
  const std::vector<SimAccess> &Faults() const { return FaultList; }

  // ---- What the hw/ primitives call ----
  uint64_t Read(uint64_t Address, unsigned Width);
  void Write(uint64_t Address, unsigned Width, uint64_t Value);

 private:
  enum class Kind { Ecam, Ram };
  struct Region {
    Kind Type;
    uint64_t Base;
    uint64_t Size;
    uint8_t Fill;
    std::pmr::set<uint32_t> Present;  // ECAM: bus << 8 | device << 3 | function
    std::pmr::unordered_map<uint64_t, uint8_t> Bytes;
  };

  Region *Find(uint64_t Address, uint64_t Length);
  const Region *Find(uint64_t Address, uint64_t Length) const;
  static bool Answers(const Region &R, uint64_t Address);
  void Record(const SimAccess &Access);
  void Report(const SimAccess &Access);

  void AddRegion(Kind Type, uint64_t Base, uint64_t Size, uint8_t Fill);

  // The windows' bookkeeping lives in one arena that starts inside the
  // object: a platform is short-lived (one test, one fuzz input), and a heap
  // allocation per stored byte cost the fuzzers most of their time.
  alignas(16) std::byte ArenaStart[8192];
  std::pmr::monotonic_buffer_resource Arena{ArenaStart, sizeof(ArenaStart)};
  std::pmr::vector<Region> Regions{&Arena};
  std::vector<SimAccess> Accesses;
  std::vector<SimAccess> FaultList;
  FaultHandler Fault;
  SimPlatform *Previous;
};

std::ostream &operator<<(std::ostream &Stream, const SimAccess &Access);
