// Small shared pieces of the Direct3D 11 layer: the device holder every
// device object is made on, the base of device resources, the result check
// with its log line, and the 4 x 4 matrix routines.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "host/d3d11/HostD3D11.h"
#include "render3d/engine/Dev3DCore.h"

class TDXDevice : public TRefObject {
 public:
  TComPtr<ID3D11Device> Device;
  TComPtr<ID3D11DeviceContext> Context;  // the immediate context
  uint32_t FeatureLevel = 0;
};

// A device object of the layer (buffers, shaders).
class TDXResource : public TRefObject {
 public:
  explicit TDXResource(TDXDevice* device) : Device(device) {}
  TDXDevice* Device = nullptr;  // not referenced
  // Binds the resource for the next draw; true when it could.
  virtual bool Apply() = 0;
};

// False for 0. Any other code (also a positive success code) is logged as
// "DX11Wrapper err = " with the code, as a signed 32-bit value minus 2^31,
// in hexadecimal, and answers true.
bool DX11Failed(HRESULT code);

TVector4 MakeVector4(float x, float y, float z, float w);
// m[r][c] := a[c][r].
void TransposeMatrix(T3DMatrix& m, const T3DMatrix& a);
// m := a x b; each product in single precision, their sum in double.
void MultiplyMatrix(T3DMatrix& m, const T3DMatrix& a, const T3DMatrix& b);
void MakeD3D11Box(D3D11_BOX& box, uint32_t left, uint32_t top, uint32_t front, uint32_t right, uint32_t bottom,
                  uint32_t back);
// The identity matrix.
T3DMatrix IdentityMatrix();
