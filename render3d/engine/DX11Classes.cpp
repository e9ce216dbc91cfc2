#include "render3d/engine/DX11Classes.h"

#include "core/log/tqLog.h"

// The device runs with every floating-point exception masked, so that a fault
// in it yields infinities or NaNs instead of a trap. Linux starts every
// process that way and nothing here unmasks them, so there is nothing to set
// at start-up nor to restore at exit.

bool DX11Failed(HRESULT code) {
  if (code == 0) return false;
  const int64_t number = static_cast<int64_t>(code) - 2147483648LL;
  const String text = u"DX11Wrapper err = " + IntToHex(number, 4) + u" ";
  GetDebugLog()->AddInt(text, static_cast<int32_t>(number));
  DebugOutput(text, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number))));
  return true;
}

TVector4 MakeVector4(float x, float y, float z, float w) { return TVector4{x, y, z, w}; }

void TransposeMatrix(T3DMatrix& m, const T3DMatrix& a) {
  T3DMatrix t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[4 * r + c] = a[4 * c + r];
  m = t;
}

void MultiplyMatrix(T3DMatrix& m, const T3DMatrix& a, const T3DMatrix& b) {
  T3DMatrix t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) {
        const float product = a[4 * r + k] * b[4 * k + c];
        sum += product;
      }
      t[4 * r + c] = static_cast<float>(sum);
    }
  m = t;
}

void MakeD3D11Box(D3D11_BOX& box, uint32_t left, uint32_t top, uint32_t front, uint32_t right, uint32_t bottom,
                  uint32_t back) {
  box = D3D11_BOX{left, top, front, right, bottom, back};
}

T3DMatrix IdentityMatrix() {
  T3DMatrix m{};
  for (int i = 0; i < 4; ++i) m[5 * i] = 1;
  return m;
}
