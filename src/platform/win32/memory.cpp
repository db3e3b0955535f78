#include "platform/memory.h"

#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <vector>

namespace twk {

void releaseFreeMemory() {
  _heapmin();
  // The C runtime's heap is one of the process heaps; the system keeps others.
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
  heaps.resize(std::min<std::size_t>(
      heaps.size(), GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data())));
  for (HANDLE heap : heaps) HeapCompact(heap, 0);
}

}  // namespace twk
