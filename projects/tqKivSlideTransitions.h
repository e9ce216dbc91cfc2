// Transition descriptions made from effect entries: the builders by kind
// name, the reduction of a description to one variant.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "filters/tqKivEffects.h"

class TEffectProp;

// The description a kind name builds from an entry; nil when it comes out
// without variants. Names that are no built-in kind give kind 12 with the
// slide of the entry's first checked variant.
TRefPtr<TKivEffect> BuildTransitionByName(TEffectProp* entry, const String& name);
// By the entry's standard index (not for 0 and 1, the default picks, nor 3).
TRefPtr<TKivEffect> BuildTransitionByStdIndex(TEffectProp* entry, int32_t stdIndex);
// A copy keeping only variant v of the chosen flags.
TRefPtr<TKivEffect> ReduceToVariant(const TKivEffect& effect, int32_t v);
