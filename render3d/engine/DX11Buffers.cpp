/*
 * Sizes, creates, fills and binds dynamic Direct3D 11 buffers. The constructor makes the buffer
 * from a packed TDXParamsList; after that the order is Map, field or array writes, Unmap, Apply.
 * Writes go through Mapped, which is null outside a map, so they then do nothing. Valid records
 * whether creation succeeded and gates mapping and binding. Context calls run under one recursive
 * lock, held for the single call and not from Map to Unmap.
 */
#include "render3d/engine/DX11Buffers.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/log/tqLog.h"

namespace {
std::recursive_mutex& Lock() {
  // Recursive, so a caller that holds DXLock over several steps can still call Map or Apply, which
  // lock again.
  static std::recursive_mutex* m = new std::recursive_mutex;  // lives for the process
  return *m;
}
}  // namespace

void DXLock() { Lock().lock(); }
void DXUnlock() { Lock().unlock(); }

bool CheckDX11Result(HRESULT code) {
  if (code == 0) return false;
  // Any code but 0 counts as a failure, and true means failed. The subtraction is done in 64 bits;
  // code 1 is logged as -2147483647.
  const int64_t number = static_cast<int64_t>(code) - 0x80000000LL;
  GetDebugLog()->Add(u"DX11Error code= " + Int64ToStr(number));
  return true;
}

int32_t DXParamTypeSize(TDXParamType type) {
  switch (type) {
    case dxpt_Float:
      return 4;
    case dxpt_Vector2:
      return 8;
    case dxpt_Vector3:
      return 12;
    case dxpt_Vector4:
      return 16;
    case dxpt_Matrix:
      return 64;
    case dxpt_Word:
      return 2;
  }
  return 0;
}

void TDXParamsList::Init(const TDXParamTypeArray& types, const std::vector<String>& names) {
  Types = types;
  Count = static_cast<int32_t>(types.size());
  Names.assign(names.begin(), names.begin() + std::min(names.size(), types.size()));
  // Vector3, Float, Vector4 give the offsets 0, 12, 16 and a closing 32, so GetFieldPointer can
  // get each size by subtraction. No padding is added, so the fields of a constant layout must be
  // ordered to keep vectors from crossing HLSL's 16-byte registers.
  Offsets.assign(static_cast<size_t>(Count) + 1, 0);
  int32_t offset = 0;
  for (int32_t i = 0; i < Count; ++i) {
    Offsets[static_cast<size_t>(i)] = offset;
    offset += DXParamTypeSize(types[static_cast<size_t>(i)]);
  }
  Offsets[static_cast<size_t>(Count)] = offset;
  Stride = offset;
}

TDXBuffer::TDXBuffer(TDXDevice* device, const TDXParamsList& layout, uint32_t bindKind, int32_t capacity)
    : TDXResource(device), Layout(layout), BindKind(bindKind), Capacity(capacity < 2 ? 1 : capacity) {
  CreateBuffer();
}

bool TDXBuffer::CreateBuffer() {
  if (!Device) return false;
  int64_t width = static_cast<int64_t>(Capacity) * Layout.Stride;
  // An 80-byte layout becomes 128 bytes. Direct3D wants a multiple of 16 for constant buffers,
  // which 64 satisfies.
  if (BindKind == D3D11_BIND_CONSTANT_BUFFER) width = (width + 63) / 64 * 64;
  // Stays 1, and so is logged as a failure, when there is no native device or the width is 0 or
  // beyond 31 bits.
  HRESULT hr = 1;
  if (Device->Device && width > 0 && width <= 0x7FFFFFFF) {
    D3D11_BUFFER_DESC d;
    d.ByteWidth = static_cast<UINT>(width);
    d.Usage = D3D11_USAGE_DYNAMIC;
    d.BindFlags = BindKind;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    d.StructureByteStride = 24;
    hr = Device->Device->CreateBuffer(&d, nullptr, Buffer.ReleaseAndGetAddressOf());
  }
  Valid = !CheckDX11Result(hr);
  return Valid;
}

void TDXBuffer::Cleanup() {
  {
    TDXLockGuard lock;
    // A buffer that is still mapped is unmapped before its release, and Mapped is cleared because
    // it points into that memory.
    if (Mapped && Device && Device->Context) Device->Context->Unmap(Buffer.Get(), 0);
    Mapped = nullptr;
    Buffer.Reset();
  }
  Valid = false;
  TDXResource::Cleanup();
}

bool TDXBuffer::Map() {
  if (!Valid || Mapped || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  D3D11_MAPPED_SUBRESOURCE m;
  // Discard hands out memory with undefined contents, so after each map every field the shader
  // reads has to be written again.
  if (CheckDX11Result(Device->Context->Map(Buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
  Mapped = static_cast<uint8_t*>(m.pData);
  return true;
}

bool TDXBuffer::Unmap() {
  if (!Valid || !Mapped || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  Device->Context->Unmap(Buffer.Get(), 0);
  Mapped = nullptr;
  return true;
}

uint8_t* TDXBuffer::GetFieldPointer(int32_t field, int32_t& size) const {
  size = 0;
  if (!Mapped || field < 0 || field >= Layout.Count) return nullptr;
  const size_t i = static_cast<size_t>(field);
  size = Layout.Offsets[i + 1] - Layout.Offsets[i];
  return Mapped + Layout.Offsets[i];
}

uint8_t* TDXBuffer::TypedField(int32_t field, TDXParamType type) const {
  int32_t size;
  uint8_t* p = GetFieldPointer(field, size);
  // A field of another type gives null and the setter writes nothing; a 16-byte vector thus cannot
  // run over what follows a 4-byte float.
  return p && Layout.Types[static_cast<size_t>(field)] == type ? p : nullptr;
}

void TDXBuffer::SetFloat(int32_t field, float value) {
  if (uint8_t* p = TypedField(field, dxpt_Float)) std::memcpy(p, &value, 4);
}
void TDXBuffer::SetVector2(int32_t field, const float* v) {
  if (uint8_t* p = TypedField(field, dxpt_Vector2)) std::memcpy(p, v, 8);
}
void TDXBuffer::SetVector3(int32_t field, const float* v) {
  if (uint8_t* p = TypedField(field, dxpt_Vector3)) std::memcpy(p, v, 12);
}
void TDXBuffer::SetVector4(int32_t field, const TVector4& v) {
  if (uint8_t* p = TypedField(field, dxpt_Vector4)) std::memcpy(p, v.data(), 16);
}
void TDXBuffer::SetMatrix(int32_t field, const T3DMatrix& m, bool transpose) {
  uint8_t* p = TypedField(field, dxpt_Matrix);
  if (!p) return;
  T3DMatrix t = m;
  if (transpose) TransposeMatrix(t, m);
  std::memcpy(p, t.data(), 64);
}

TDXConstantBuffer::TDXConstantBuffer(TDXDevice* device, const TDXParamsList& layout)
    : TDXBuffer(device, layout, D3D11_BIND_CONSTANT_BUFFER, 1) {}

TDXVertexList::TDXVertexList(TDXDevice* device, const TDXParamsList& layout, int32_t vertexCount)
    : TDXBuffer(device, layout, D3D11_BIND_VERTEX_BUFFER, vertexCount) {}

int32_t TDXVertexList::SetVector4Field(int32_t first, int32_t field, const TVector4* vectors, int32_t count,
                                       int32_t maxCount) {
  if (!Mapped || field < 0 || field >= Layout.Count || Layout.Types[static_cast<size_t>(field)] != dxpt_Vector4)
    return 0;
  // With capacity 100, first 90, count 20 and maxCount 16 this is 10.
  const int32_t n = std::min({count, maxCount, Capacity - first});
  if (n <= 0 || first < 0) return n;
  uint8_t* p = Mapped + static_cast<size_t>(first) * Layout.Stride + Layout.Offsets[static_cast<size_t>(field)];
  // Steps by the whole stride, so the other fields of each vertex stay untouched.
  for (int32_t i = 0; i < n; ++i, p += Layout.Stride) std::memcpy(p, vectors[i].data(), 16);
  return n;
}

bool TDXVertexList::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  ID3D11Buffer* b = Buffer.Get();
  const UINT stride = static_cast<UINT>(Layout.Stride), offset = 0;
  Device->Context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  return true;
}

namespace {
TDXParamsList IndexLayout() {
  TDXParamsList l;
  l.Init({dxpt_Word});
  return l;
}
}  // namespace

TDXIndexList::TDXIndexList(TDXDevice* device, int32_t indexCount)
    : TDXBuffer(device, IndexLayout(), D3D11_BIND_INDEX_BUFFER, indexCount) {}

int32_t TDXIndexList::SetIndices(int32_t first, const uint16_t* indices, int32_t count, int32_t maxCount) {
  if (!Valid || !Mapped) return 0;
  // 36 indices written from 0 into a list of 30 are cut to 30, so the caller has to compare the
  // result with count.
  const int32_t n = std::min({count, maxCount, Capacity - first});
  if (n <= 0 || first < 0) return 0;
  std::memcpy(Mapped + static_cast<size_t>(first) * 2, indices, static_cast<size_t>(n) * 2);
  return n;
}

bool TDXIndexList::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  Device->Context->IASetIndexBuffer(Buffer.Get(), DXGI_FORMAT_R16_UINT, 0);
  // The topology is context state as well: a draw that needs another one must set it after this
  // call.
  Device->Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return true;
}
