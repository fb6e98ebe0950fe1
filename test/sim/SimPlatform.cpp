#include "SimPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>

namespace {
SimPlatform *gCurrent = nullptr;
SimPlatform::FaultHandler &DefaultHandler() {
  static SimPlatform::FaultHandler Handler = [](const SimAccess &Access) {
    std::fprintf(stderr, "simulated platform: access outside every window: %s\n",
                 Access.ToString().c_str());
    std::abort();
  };
  return Handler;
}
}  // namespace

std::string SimAccess::ToString() const {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "%s%u 0x%llx = 0x%llx", Write ? "W" : "R", Width * 8,
                (unsigned long long)Address, (unsigned long long)Value);
  return Text;
}

std::ostream &operator<<(std::ostream &Stream, const SimAccess &Access) {
  return Stream << Access.ToString();
}

SimPlatform::SimPlatform() : Fault(DefaultHandler()), Previous(gCurrent) {
  gCurrent = this;
  Regions.reserve(8);
}

SimPlatform::~SimPlatform() {
  if (gCurrent == this) {
    gCurrent = Previous;
  }
}

SimPlatform *SimPlatform::Current() { return gCurrent; }

void SimPlatform::SetDefaultFaultHandler(FaultHandler Handler) {
  DefaultHandler() = std::move(Handler);
}

void SimPlatform::MapEcam(uint64_t Base, unsigned Buses) {
  AddRegion(Kind::Ecam, Base, (uint64_t)Buses << 20, 0xFF);
}

void SimPlatform::AddFunction(uint64_t EcamBase, unsigned Bus, unsigned Device, unsigned Function,
                              uint16_t VendorId, uint16_t DeviceId) {
  for (Region &R : Regions) {
    if (R.Type == Kind::Ecam && R.Base == EcamBase) {
      R.Present.insert((Bus & 0xFF) << 8 | (Device & 0x1F) << 3 | (Function & 7));
      // Forget what was poked there before: walk whichever is smaller, the
      // stored bytes or the 4 KiB of the function.
      uint64_t Header = Ecam(EcamBase, Bus, Device, Function, 0);
      if (R.Bytes.size() < 4096) {
        for (auto Byte = R.Bytes.begin(); Byte != R.Bytes.end();) {
          Byte = Byte->first - Header < 4096 ? R.Bytes.erase(Byte) : std::next(Byte);
        }
      } else {
        for (unsigned Offset = 0; Offset < 4096; Offset++) {
          R.Bytes.erase(Header + Offset);
        }
      }
      Poke16(Header, VendorId);
      Poke16(Header + 2, DeviceId);
      return;
    }
  }
  std::fprintf(stderr, "simulated platform: no ECAM window at 0x%llx\n",
               (unsigned long long)EcamBase);
  std::abort();
}

void SimPlatform::MapSideband() { MapRam(0xFD000000ull, 0x01000000ull, 0x00); }

void SimPlatform::MapRam(uint64_t Base, uint64_t Size, uint8_t Fill) {
  AddRegion(Kind::Ram, Base, Size, Fill);
}

void SimPlatform::AddRegion(Kind Type, uint64_t Base, uint64_t Size, uint8_t Fill) {
  Regions.push_back({Type, Base, Size, Fill, std::pmr::set<uint32_t>(&Arena),
                     std::pmr::unordered_map<uint64_t, uint8_t>(&Arena)});
}

SimPlatform::Region *SimPlatform::Find(uint64_t Address, uint64_t Length) {
  return const_cast<Region *>(static_cast<const SimPlatform *>(this)->Find(Address, Length));
}

const SimPlatform::Region *SimPlatform::Find(uint64_t Address, uint64_t Length) const {
  // Later windows shadow earlier ones, so a test can lay a BAR over RAM.
  for (auto R = Regions.rbegin(); R != Regions.rend(); ++R) {
    if (Address >= R->Base && Length <= R->Size && Address - R->Base <= R->Size - Length) {
      return &*R;
    }
  }
  return nullptr;
}

bool SimPlatform::IsMapped(uint64_t Address, uint64_t Length) const {
  return Find(Address, Length) != nullptr;
}

bool SimPlatform::Answers(const Region &R, uint64_t Address) {
  if (R.Type != Kind::Ecam) {
    return true;
  }
  uint32_t Function = (uint32_t)((Address - R.Base) >> 12) & 0xFFFF;
  return R.Present.count(Function) != 0;
}

void SimPlatform::Poke(uint64_t Address, unsigned Width, uint64_t Value) {
  Region *R = Find(Address, Width);
  if (R == nullptr) {
    std::fprintf(stderr, "simulated platform: poke outside every window at 0x%llx\n",
                 (unsigned long long)Address);
    std::abort();
  }
  for (unsigned Index = 0; Index < Width; Index++) {
    R->Bytes[Address + Index] = (uint8_t)(Value >> (8 * Index));
  }
}

uint64_t SimPlatform::Peek(uint64_t Address, unsigned Width) const {
  const Region *R = Find(Address, Width);
  if (R == nullptr) {
    std::fprintf(stderr, "simulated platform: peek outside every window at 0x%llx\n",
                 (unsigned long long)Address);
    std::abort();
  }
  if (!Answers(*R, Address)) {
    return Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1);
  }
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Width; Index++) {
    auto Byte = R->Bytes.find(Address + Index);
    uint8_t Data = Byte == R->Bytes.end() ? (R->Type == Kind::Ecam ? 0 : R->Fill) : Byte->second;
    Value |= (uint64_t)Data << (8 * Index);
  }
  return Value;
}

void SimPlatform::Record(const SimAccess &Access) {
  if (Accesses.empty()) {
    Accesses.reserve(16);  // one allocation for a typical trace
  }
  Accesses.push_back(Access);
}

void SimPlatform::Report(const SimAccess &Access) {
  FaultList.push_back(Access);
  if (Fault) {
    Fault(Access);
  }
}

uint64_t SimPlatform::Read(uint64_t Address, unsigned Width) {
  const Region *R = Find(Address, Width);
  uint64_t Value = Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1);
  if (R != nullptr) {
    Value = Peek(Address, Width);
  }
  SimAccess Access{Address, Width, false, Value};
  Record(Access);
  if (R == nullptr) {
    Report(Access);
  }
  return Value;
}

void SimPlatform::Write(uint64_t Address, unsigned Width, uint64_t Value) {
  Region *R = Find(Address, Width);
  SimAccess Access{Address, Width, true, Value};
  Record(Access);
  if (R == nullptr) {
    Report(Access);
    return;
  }
  if (Answers(*R, Address)) {
    for (unsigned Index = 0; Index < Width; Index++) {
      R->Bytes[Address + Index] = (uint8_t)(Value >> (8 * Index));
    }
  }
}

std::vector<SimAccess> SimPlatform::TraceIn(uint64_t Base, uint64_t Size) const {
  std::vector<SimAccess> Result;
  for (const SimAccess &Access : Accesses) {
    if (Access.Address >= Base && Access.Address - Base < Size) {
      Result.push_back(Access);
    }
  }
  return Result;
}

std::vector<SimAccess> SimPlatform::Writes() const {
  std::vector<SimAccess> Result;
  for (const SimAccess &Access : Accesses) {
    if (Access.Write) {
      Result.push_back(Access);
    }
  }
  return Result;
}
