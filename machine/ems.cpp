// The expanded memory manager. The frame's bytes live in conventional memory
// at D000h like any other memory, so far pointers into the frame work as on
// a PC; mapping a page copies the frame page back to the page it showed and
// the new page in.
#include "machine/ems.h"

#include <cstring>

#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {
// Status codes returned in AH.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadHandle = 0x83;
constexpr uint8_t kBadFunction = 0x84;
constexpr uint8_t kNoHandles = 0x85;
constexpr uint8_t kNotEnoughPages = 0x87;
constexpr uint8_t kNotEnoughFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kBadLogicalPage = 0x8A;
constexpr uint8_t kBadPhysicalPage = 0x8B;
constexpr uint8_t kMapAlreadySaved = 0x8D;
constexpr uint8_t kNoSavedMap = 0x8E;

// Counts handle 0 too, so valid numbers run from 0 to 254 and programs can hold at most 254 at
// once.
constexpr int kHandleCount = 255;
constexpr uint16_t kEntryOffset = 0x0040;
}  // namespace

Ems::Ems(Machine& machine, int total_pages)
    : machine_(machine), pages_(size_t(total_pages)), page_used_(size_t(total_pages), false), handles_(kHandleCount) {
  handles_[0].used = true;  // handle 0 is the operating system's, with no pages
  Memory& m = machine_.memory();
  uint32_t header = Memory::linear(kDriverSegment, 0);
  m.write16(header + 0, 0xFFFF);
  m.write16(header + 2, 0xFFFF);
  m.write16(header + 4, 0xC000);  // character device, IOCTL
  const char name[] = "EMMXXXX0";
  for (int i = 0; i < 8; ++i) m.write8(header + 10 + uint32_t(i), uint8_t(name[i]));
  FarAddress entry{kDriverSegment, kEntryOffset};
  machine_.cpu().place(entry, [this](Regs& r) { service(r); });
  machine_.cpu().set_vector(0x67, entry);
}

int Ems::free_pages() const {
  int n = 0;
  for (bool used : page_used_)
    if (!used) ++n;
  return n;
}

// Turns a handle and logical page into an index in pages_, or -1 when nothing is mapped, the
// handle is not in use or the page is out of its range. Callers take -1 as nothing to copy.
int Ems::storage_index(const Mapping& m) const {
  if (m.handle < 0) return -1;
  const Handle& h = handles_[size_t(m.handle)];
  if (!h.used || m.logical < 0 || m.logical >= int(h.pages.size())) return -1;
  return h.pages[size_t(m.logical)];
}

void Ems::write_back(int physical) {
  int index = storage_index(frame_[size_t(physical)]);
  if (index < 0) return;
  uint32_t base = Memory::linear(map::kEmsFrameSegment, uint16_t(physical * kPageBytes));
  std::vector<uint8_t>& page = pages_[size_t(index)];
  // A page's storage is made the first time it is written back.
  if (page.empty()) page.resize(kPageBytes);
  machine_.memory().read_block(base, page.data(), kPageBytes);
}

void Ems::map_page(int physical, int handle, int logical) {
  Mapping next{handle, logical};
  Mapping& current = frame_[size_t(physical)];
  if (current.handle == next.handle && current.logical == next.logical) return;
  write_back(physical);
  current = next;
  int index = storage_index(current);
  uint32_t base = Memory::linear(map::kEmsFrameSegment, uint16_t(physical * kPageBytes));
  if (index >= 0) {
    static const std::vector<uint8_t> kZeroPage(kPageBytes, 0);
    const std::vector<uint8_t>& page = pages_[size_t(index)];
    machine_.memory().write_block(base, (page.empty() ? kZeroPage : page).data(), kPageBytes);
  } else {
    current = Mapping{};
  }
}

// A map is stored as storage indices so it survives handle bookkeeping.
std::array<int, Ems::kPhysicalPages> Ems::current_map() const {
  // Each entry packs the handle above 16 bits of logical page, or is -1 when unmapped: handle 3,
  // page 5 gives 0x30005.
  std::array<int, kPhysicalPages> map{};
  for (int p = 0; p < kPhysicalPages; ++p)
    map[size_t(p)] = frame_[size_t(p)].handle < 0 ? -1 : (frame_[size_t(p)].handle << 16) | frame_[size_t(p)].logical;
  return map;
}

void Ems::restore_map(const std::array<int, kPhysicalPages>& map) {
  for (int p = 0; p < kPhysicalPages; ++p) {
    int v = map[size_t(p)];
    if (v < 0) {
      // An unmapped entry still has to save the page now showing before the mapping is dropped.
      write_back(p);
      frame_[size_t(p)] = Mapping{};
    } else {
      // Undoes the packing: 0x30005 gives handle 3, page 5. If that handle is no longer in use,
      // map_page leaves the frame page unmapped.
      map_page(p, v >> 16, v & 0xFFFF);
    }
  }
}

void Ems::service(Regs& r) {
  machine_.op(cost::kInterruptCall);
  uint8_t status = kOk;
  // clang-format off
  switch (r.h.ah) {
    case 0x40:  // status
      break;
    case 0x41:  // page frame segment
      r.x.bx = map::kEmsFrameSegment;
      break;
    case 0x42:  // unallocated and total pages
      r.x.bx = uint16_t(free_pages());
      r.x.dx = uint16_t(total_pages());
      break;
    case 0x43: {  // allocate BX pages
      int want = r.x.bx;
      if (want == 0) { status = kZeroPages; break; }
      if (want > total_pages()) { status = kNotEnoughPages; break; }
      if (want > free_pages()) { status = kNotEnoughFree; break; }
      int handle = -1;
      for (int h = 1; h < kHandleCount; ++h)
        if (!handles_[size_t(h)].used) { handle = h; break; }
      if (handle < 0) { status = kNoHandles; break; }
      Handle& hd = handles_[size_t(handle)];
      hd = Handle{};
      hd.used = true;
      for (size_t i = 0; i < page_used_.size() && int(hd.pages.size()) < want; ++i) {
        if (!page_used_[i]) {
          page_used_[i] = true;
          pages_[i].clear();  // reads as zeros until written
          hd.pages.push_back(int(i));
        }
      }
      r.x.dx = uint16_t(handle);
      break;
    }
    case 0x44: {  // map AL physical ← BX logical of DX (BX FFFFh unmaps)
      int handle = r.x.dx;
      if (handle <= 0 || handle >= kHandleCount || !handles_[size_t(handle)].used) { status = kBadHandle; break; }
      if (r.h.al >= kPhysicalPages) { status = kBadPhysicalPage; break; }
      if (r.x.bx == 0xFFFF) {
        write_back(r.h.al);
        frame_[r.h.al] = Mapping{};
        break;
      }
      if (r.x.bx >= handles_[size_t(handle)].pages.size()) { status = kBadLogicalPage; break; }
      map_page(r.h.al, handle, r.x.bx);
      break;
    }
    case 0x45: {  // free handle DX
      int handle = r.x.dx;
      if (handle <= 0 || handle >= kHandleCount || !handles_[size_t(handle)].used) { status = kBadHandle; break; }
      for (int p = 0; p < kPhysicalPages; ++p)
        if (frame_[size_t(p)].handle == handle) frame_[size_t(p)] = Mapping{};
      for (int index : handles_[size_t(handle)].pages) page_used_[size_t(index)] = false;
      handles_[size_t(handle)] = Handle{};
      break;
    }
    case 0x46:  // version 4.0
      r.h.al = 0x40;
      break;
    case 0x47: {  // save the page map under DX
      int handle = r.x.dx;
      if (handle <= 0 || handle >= kHandleCount || !handles_[size_t(handle)].used) { status = kBadHandle; break; }
      Handle& hd = handles_[size_t(handle)];
      if (hd.saved) { status = kMapAlreadySaved; break; }
      hd.saved_map = current_map();
      hd.saved = true;
      break;
    }
    case 0x48: {  // restore the page map saved under DX
      int handle = r.x.dx;
      if (handle <= 0 || handle >= kHandleCount || !handles_[size_t(handle)].used) { status = kBadHandle; break; }
      Handle& hd = handles_[size_t(handle)];
      if (!hd.saved) { status = kNoSavedMap; break; }
      restore_map(hd.saved_map);
      hd.saved = false;
      break;
    }
    case 0x4B: {  // open handles
      int n = 0;
      for (const Handle& h : handles_)
        if (h.used) ++n;
      r.x.bx = uint16_t(n);
      break;
    }
    case 0x4C: {  // pages of handle DX
      int handle = r.x.dx;
      if (handle < 0 || handle >= kHandleCount || !handles_[size_t(handle)].used) { status = kBadHandle; break; }
      r.x.bx = uint16_t(handles_[size_t(handle)].pages.size());
      break;
    }
    default:
      status = kBadFunction;
      break;
  }
  // clang-format on
  r.h.ah = status;
}

}  // namespace machine
