// Start-up of the image loaders that decode through FFmpeg: called once
// beside InitMediaUnits(), because registration inside static libraries
// cannot rely on unit initialisation.
#pragma once

// Registers the FFmpeg still-image loader (".tif", ".tiff", ".webp",
// ".avif", ".heic", ".heif", ".psd"), the video preview loader for the video
// extensions, and installs the film-strip decoration of previews. Safe to
// call more than once.
void InitImagingFFmpegUnits();
