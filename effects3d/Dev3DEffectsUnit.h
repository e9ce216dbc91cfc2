// The start-up of the effects above the 3D layer: every draw manager made
// afterwards gets its texture source, image filters and box antialiaser
// from here, and slide changes their clock and broom transitions.
#pragma once

// Fills the 3D layer's factory hooks (texture source, blur, directional
// blur, normal-map enlarge, box antialiaser, the external transition
// effects) and registers the filters'
// kernels with the CPU device. Call before any draw manager is made; a
// hook that another unit filled already is kept. Idempotent.
void InstallEffectsUnit();
