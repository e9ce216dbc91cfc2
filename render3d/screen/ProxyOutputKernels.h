// The output shaders of the export pipeline's final pass, as kernels of the
// CPU device. Each samples texture 0 and converts the colour.
//   YUV BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B; output (Y 0.8588 +
//   0.0627, (B - Y) 0.47337 + 0.50196, (R - Y) 0.557784 + 0.50196, 1).
#pragma once

#include <string>

// The kernel's name.
extern const char* const OutputKernelYUV709;
// Registers the output kernels with the device (once).
void RegisterProxyOutputKernels();
// The shader bytecode of an output kernel.
std::string ProxyOutputShaderCode(const char* name);
