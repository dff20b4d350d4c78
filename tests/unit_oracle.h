// What the portable and SIMD code is held to, one row at a time: the x87
// unit itself where the build has one (its instruction sequences run
// inline, x87_sequences.h), elsewhere the model, which the x86 builds hold
// to the unit.
#pragma once

#include <cstdint>

#include "support.h"
#include "transform/portable/x87_model.h"
#include "x87_sequences.h"

#if X87_SEQUENCES
struct UnitOracle {
    uint16_t cw;
    explicit UnitOracle(const X87Mode &md)
        : cw(gl_x87_control_with(gl_x87_get_control(), md.precision, md.rounding)) {}
    uint32_t row(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t t) const {
        return x87seq::row(x, a, y, b, t, cw);
    }
    uint32_t scaled(uint32_t x, uint32_t a, uint32_t t) const { return x87seq::scaled(x, a, t, cw); }
    uint32_t product(uint32_t x, uint32_t a) const { return x87seq::product(x, a, cw); }
};
#else
struct UnitOracle {
    gl_x87_model::mode m;
    explicit UnitOracle(const X87Mode &md) : m{md.precision, md.rounding} {}
    uint32_t row(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t t) const {
        return gl_x87_model::row(x, a, y, b, t, m);
    }
    uint32_t scaled(uint32_t x, uint32_t a, uint32_t t) const {
        return gl_x87_model::scaled(x, a, t, m);
    }
    uint32_t product(uint32_t x, uint32_t a) const { return gl_x87_model::product(x, a, m); }
};
#endif
