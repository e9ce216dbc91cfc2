/*
 * Builds flat lists of tagged points from rectangles and SVG path text, places points with 3x3
 * matrices, and breaks Bezier curves into runs of short straight pieces. The builders and the
 * parser append through AddPathItem, which gets its slot from AllocPathItem, so growth and Count
 * are handled in one place. ParseSvgPath walks the text by a 1-based position that the number
 * readers advance and that becomes the error position on failure. Flattening needs
 * InitCurveFlattener first, then the caller's points, order and callback, then FlattenCurve, which
 * emits through that callback.
 */
#include "text/vector/tqPaths.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

int32_t AllocPathItem(TPath& Path) {
  if (Path.Items.empty()) {
    Path.Items.resize(16);
  } else if (Path.Count == 0) {
    // Setting Count to 0 is enough to reuse a path, and a grown array drops back to 16 slots here.
    Path.Items = TPathItemArray(16);
  } else if (static_cast<size_t>(Path.Count) >= Path.Items.size()) {
    // A full array of 16 becomes 32. The items may move, so references into Items do not survive
    // an append.
    Path.Items.resize(static_cast<size_t>(Path.Count) * 2);
  }
  return Path.Count++;
}

int32_t AddPathItem(TPath& Path, float X, float Y, int32_t Kind) {
  int32_t i = AllocPathItem(Path);
  Path.Items[static_cast<size_t>(i)] = TPathItem{X, Y, Kind};
  return i;
}

int32_t AddRectPath(TPath& Path, float X, float Y, float W, float H) {
  AddPathItem(Path, X, Y, pkMove);
  AddPathItem(Path, X + W, Y, pkLine);
  AddPathItem(Path, X + W, Y + H, pkLine);
  AddPathItem(Path, X, Y + H, pkLine);
  return AddPathItem(Path, X, Y, pkLine);
}

// The border lies on both sides of the given edge: for a 10 by 10 rectangle at (0, 0) with B = 1,
// the outer figure spans -1 to 11 and the inner one 1 to 9.
int32_t AddFrameRectPath(TPath& Path, float X, float Y, float W, float H, float B) {
  AddPathItem(Path, X - B, Y - B, pkMove);
  AddPathItem(Path, X + W + B, Y - B, pkLine);
  AddPathItem(Path, X + W + B, Y + H + B, pkLine);
  AddPathItem(Path, X - B, Y + H + B, pkLine);
  AddPathItem(Path, X - B, Y - B, pkLine);
  AddPathItem(Path, X + B, Y + B, pkMove);
  AddPathItem(Path, X + B, Y + H - B, pkLine);
  AddPathItem(Path, X + W - B, Y + H - B, pkLine);
  AddPathItem(Path, X + W - B, Y + B, pkLine);
  return AddPathItem(Path, X + B, Y + B, pkLine);
}

// Each corner uses the rectangle's own corner as control point. R is not clamped, so the straight
// edges run forward only while 2R is no more than W and H.
int32_t AddRoundRectPathQuad(TPath& Path, float X, float Y, float W, float H, float R) {
  AddPathItem(Path, X + R, Y, pkMove);
  AddPathItem(Path, X + W - R, Y, pkLine);
  AddPathItem(Path, X + W, Y, pkQuadratic);
  AddPathItem(Path, X + W, Y + R, pkQuadratic);
  AddPathItem(Path, X + W, Y + H - R, pkLine);
  AddPathItem(Path, X + W, Y + H, pkQuadratic);
  AddPathItem(Path, X + W - R, Y + H, pkQuadratic);
  AddPathItem(Path, X + R, Y + H, pkLine);
  AddPathItem(Path, X, Y + H, pkQuadratic);
  AddPathItem(Path, X, Y + H - R, pkQuadratic);
  AddPathItem(Path, X, Y + R, pkLine);
  AddPathItem(Path, X, Y, pkQuadratic);
  return AddPathItem(Path, X + R, Y, pkQuadratic);
}

int32_t AddRoundRectPath(TPath& Path, float X, float Y, float W, float H, float R) {
  // K is the distance of the control points from the rectangle's corner. With R = 10 it is 4.48,
  // which puts each control point 5.52 from its end of the arc, close to a quarter circle.
  const float K = static_cast<float>(0.448 * static_cast<double>(R));
  AddPathItem(Path, X + R, Y, pkMove);
  AddPathItem(Path, X + W - R, Y, pkLine);
  AddPathItem(Path, X + W - K, Y, pkCubic);
  AddPathItem(Path, X + W, Y + K, pkCubic);
  AddPathItem(Path, X + W, Y + R, pkCubic);
  AddPathItem(Path, X + W, Y + H - R, pkLine);
  AddPathItem(Path, X + W, Y + H - K, pkCubic);
  AddPathItem(Path, X + W - K, Y + H, pkCubic);
  AddPathItem(Path, X + W - R, Y + H, pkCubic);
  AddPathItem(Path, X + R, Y + H, pkLine);
  AddPathItem(Path, X + K, Y + H, pkCubic);
  AddPathItem(Path, X, Y + H - K, pkCubic);
  AddPathItem(Path, X, Y + H - R, pkCubic);
  AddPathItem(Path, X, Y + R, pkLine);
  AddPathItem(Path, X, Y + K, pkCubic);
  AddPathItem(Path, X + K, Y, pkCubic);
  return AddPathItem(Path, X + R, Y, pkCubic);
}

TFloatRect GetPathBounds(const TPath& Path) {
  TFloatRect r{0, 0, 0, 0};
  int32_t i = 0;
  while (i < Path.Count && Path.Items[static_cast<size_t>(i)].Kind == pkBreak) ++i;
  if (i >= Path.Count) return r;
  const TPathItem& first = Path.Items[static_cast<size_t>(i)];
  // Seeded from a real point rather than from zero, so a figure far from the origin does not get
  // bounds stretched to it.
  r = TFloatRect{first.X, first.Y, first.X, first.Y};
  for (++i; i < Path.Count; ++i) {
    const TPathItem& it = Path.Items[static_cast<size_t>(i)];
    // Only a break ends the scan. A further move does not, so both figures of AddFrameRectPath
    // count together.
    if (it.Kind == pkBreak) break;
    if (it.X < r.Left) r.Left = it.X;
    if (it.X > r.Right) r.Right = it.X;
    if (it.Y < r.Top) r.Top = it.Y;
    if (it.Y > r.Bottom) r.Bottom = it.Y;
  }
  return r;
}

TPathMatrix TranslationMatrix(float Tx, float Ty) {
  TPathMatrix m;
  m.M[6] = Tx;
  m.M[7] = Ty;
  return m;
}

TPathMatrix ScalingMatrix(float Sx, float Sy) {
  TPathMatrix m;
  for (float& v : m.M) v = 0;
  m.M[0] = Sx;
  m.M[4] = Sy;
  m.M[8] = 1;
  return m;
}

// The order matters: translation by (10, 0) times scaling by 2 takes (1, 1) to (22, 2), because
// the offset is scaled too, while the reverse product takes it to (12, 2).
TPathMatrix MultiplyMatrix3(const TPathMatrix& A, const TPathMatrix& B) {
  TPathMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = A.M[i * 3] * B.M[j];
      s = s + A.M[i * 3 + 1] * B.M[3 + j];
      s = s + A.M[i * 3 + 2] * B.M[6 + j];
      r.M[i * 3 + j] = s;
    }
  return r;
}

// The third column is not read, so this suits affine matrices only, such as translations, scalings
// and their products.
TFloatPoint TransformFloatPointM(const TPathMatrix& M, float X, float Y) {
  return TFloatPoint{M.M[0] * X + M.M[3] * Y + M.M[6], M.M[1] * X + M.M[4] * Y + M.M[7]};
}

// ---------------------------------------------------------------------------
// SVG path data

namespace {

inline bool IsSeparator(char16_t c) { return c <= 32; }
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool IsNumberChar(char16_t c) {
  return IsDigit(c) || c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e';
}

int32_t SkipSeparators(const String& Text, int32_t Pos) {
  const int32_t n = static_cast<int32_t>(Text.size());
  // Positions are 1-based; lifting smaller values to 1 keeps the index Pos - 1 from going
  // negative.
  if (Pos < 1) Pos = 1;
  while (Pos <= n && IsSeparator(Text[static_cast<size_t>(Pos - 1)])) ++Pos;
  return Pos;
}

// The decimal syntax of the standard conversion: optional sign, digits with
// an optional full stop, optional exponent. Answers -1 when the run is a
// number, else the 0-based offset of the first unit it rejects (the run's
// length when it ends too early).
int32_t CheckDecimal(const char* s, int32_t n) {
  int32_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  int32_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // A sign or full stop alone has no digits: "-" answers 1, its length, meaning the run ended too
  // early.
  if (digits == 0) return i < n ? i : n;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    int32_t e = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return i;
  }
  return i < n ? i : -1;
}

}  // namespace

int32_t SkipCharsInSet(const String& Text, const TCharSet& CharSet, int32_t Pos) {
  const int32_t n = static_cast<int32_t>(Text.size());
  if (Pos < 1) Pos = 1;
  while (Pos <= n) {
    char16_t c = Text[static_cast<size_t>(Pos - 1)];
    if (c >= 256 || !CharSet.test(c)) break;
    ++Pos;
  }
  return Pos;
}

bool ParseSvgNumber(const String& Text, int32_t& Pos, float& Value) {
  const int32_t n = static_cast<int32_t>(Text.size());
  int32_t start = SkipSeparators(Text, Pos);
  // The run takes in every sign, full stop and exponent letter, and CheckDecimal then judges it as
  // a whole. "10-20" is therefore one run, refused with Pos on the minus; numbers are parted by
  // separators or a comma.
  int32_t end = start;
  while (end <= n && IsNumberChar(Text[static_cast<size_t>(end - 1)])) ++end;
  const int32_t len = end - start;
  Pos = start;
  // The upper limit keeps the run inside buf. Value is untouched on this and every other failure.
  if (len == 0 || len >= 256) return false;
  char buf[256];
  // The narrowing loses nothing, since IsNumberChar let only ASCII units into the run.
  for (int32_t i = 0; i < len; ++i) buf[i] = static_cast<char>(Text[static_cast<size_t>(start - 1 + i)]);
  int32_t bad = CheckDecimal(buf, len);
  if (bad >= 0) {
    Pos = start + bad;
    return false;
  }
  // std::from_chars neither looks at the locale nor accepts a leading plus.
  const char* first = buf;
  if (*first == '+') ++first;
  double v = 0;
  auto res = std::from_chars(first, buf + len, v);
  if (res.ec != std::errc() || res.ptr != buf + len || !(std::fabs(v) <= FLT_MAX)) {
    // Out of the single range: refused at the number's start.
    if (res.ec == std::errc::result_out_of_range || std::fabs(v) > FLT_MAX) return false;
    Pos = start + static_cast<int32_t>(res.ptr - buf);
    return false;
  }
  Value = static_cast<float>(v);
  Pos = SkipSeparators(Text, end);
  // Separators after the comma are left to the next call, so "3 , 4" reads as two numbers, while
  // in "1,,2" the second read fails on the second comma.
  if (Pos <= n && Text[static_cast<size_t>(Pos - 1)] == u',') ++Pos;
  return true;
}

bool ParseSvgPoint(const String& Text, int32_t& Pos, TFloatPoint& Point) {
  // If Y then fails, Point.X has already been overwritten.
  if (!ParseSvgNumber(Text, Pos, Point.X)) return false;
  return ParseSvgNumber(Text, Pos, Point.Y);
}

namespace {

enum TOperand { opPoint, opX, opY, opNone };

// Segment kind and operand form of a command letter; false for any other
// character.
bool CommandInfo(char16_t c, int32_t& Kind, TOperand& Form) {
  switch (c) {
    case u'M':
    case u'm':
      Kind = pkMove;
      Form = opPoint;
      return true;
    case u'L':
    case u'l':
      Kind = pkLine;
      Form = opPoint;
      return true;
    case u'H':
    case u'h':
      Kind = pkLine;
      Form = opX;
      return true;
    case u'V':
    case u'v':
      Kind = pkLine;
      Form = opY;
      return true;
    case u'C':
    case u'c':
    case u'S':
    case u's':
      Kind = pkCubic;
      Form = opPoint;
      return true;
    case u'Q':
    case u'q':
    case u'T':
    case u't':
      Kind = pkQuadratic;
      Form = opPoint;
      return true;
    case u'Z':
    case u'z':
      Kind = pkBreak;
      Form = opNone;
      return true;
    default:
      return false;
  }
}

inline bool IsReflecting(char16_t c) { return c == u'S' || c == u's' || c == u'T' || c == u't'; }
inline bool IsRelative(char16_t c) { return c >= u'a' && c <= u'z'; }

}  // namespace

int32_t ParseSvgPath(const String& Text, TPath& Path, int32_t ChainRelative) {
  const int32_t n = static_cast<int32_t>(Text.size());
  // P is the current point, Q the point before it (after a curve, its last control point), and B
  // the base that relative operands are added to.
  TFloatPoint P{0, 0}, Q{0, 0}, B{0, 0};
  int32_t lastKind = pkMove;
  bool moveExpected = true;
  char16_t command = 0;
  int32_t kind = pkMove;
  TOperand form = opPoint;
  bool reflect = false;
  int32_t pos = 1;
  for (;;) {
    pos = SkipSeparators(Text, pos);
    if (pos > n) return 0;
    char16_t c = Text[static_cast<size_t>(pos - 1)];
    ++pos;
    int32_t k;
    TOperand f;
    if (CommandInfo(c, k, f)) {
      command = c;
      kind = k;
      form = f;
      reflect = IsReflecting(c);
      // A reflected control point needs a preceding line or curve, so S or T straight after a move
      // is refused.
      if (reflect && lastKind != pkLine && lastKind != pkQuadratic && lastKind != pkCubic) return pos;
    } else {
      --pos;
      if (moveExpected) return pos;
      if (!(c == u'-' || c == u'.' || IsDigit(c))) return pos;
      // Further pairs after a move are lines: "M0 0 10 0 10 10" gives one move and two lines. The
      // case of the letter is kept, so pairs after m stay relative.
      if (lastKind == pkMove) {
        command = command == u'm' ? u'l' : u'L';
        CommandInfo(command, kind, form);
        reflect = false;
      }
      // Otherwise the last command repeats with its own operand form.
    }
    if (moveExpected) {
      if (kind != pkMove) return pos;
      moveExpected = false;
    }
    // No item is written for z; it only requires that the next command be a move.
    if (kind == pkBreak) {
      moveExpected = true;
      lastKind = pkBreak;
      continue;
    }
    const bool relative = IsRelative(command);
    B = P;
    // The kind doubles as the number of points in a piece: 1 for a line, 2 for a quadratic, 3 for
    // a cubic. A move has kind 0 but still one point.
    const int32_t items = std::max(kind, 1);
    for (int32_t i = 0; i < items; ++i) {
      if (i == 0 && reflect) {
        TFloatPoint before = P;
        // Mirrors the previous control point through the current point: with Q = (8, 5) and P =
        // (10, 0) the new control point is (12, -5). Nothing is read from the text for this item,
        // so S takes two points and T one.
        P = TFloatPoint{2 * P.X - Q.X, 2 * P.Y - Q.Y};
        Q = before;
      } else {
        Q = P;
        switch (form) {
          case opPoint: {
            TFloatPoint read;
            // Failing in the middle of a curve leaves its earlier items in Path, so after a
            // nonzero result the tail may be an incomplete piece.
            if (!ParseSvgPoint(Text, pos, read)) return pos;
            P = relative ? TFloatPoint{B.X + read.X, B.Y + read.Y} : read;
            break;
          }
          case opX: {
            float x;
            if (!ParseSvgNumber(Text, pos, x)) return pos;
            P.X = relative ? B.X + x : x;
            // Only X changes; Y carries over from the current point, as H needs. V does the
            // reverse.
            break;
          }
          case opY: {
            float y;
            if (!ParseSvgNumber(Text, pos, y)) return pos;
            P.Y = relative ? B.Y + y : y;
            break;
          }
          case opNone:
            break;
        }
        // From (0, 0), "c1 0 2 0 3 0" gives X values 1, 2, 3 when the base stays at the start of
        // the piece, and 1, 3, 6 when it moves along here.
        if (ChainRelative > 0) B = P;
      }
      // The kinds count down within a curve: 3, 2, 1 for a cubic and 2, 1 for a quadratic.
      // AddRoundRectPath and AddRoundRectPathQuad repeat the same kind instead, so only the first
      // item of a piece reliably gives its length.
      AddPathItem(Path, P.X, P.Y, kind - i);
    }
    lastKind = kind;
  }
}

// ---------------------------------------------------------------------------
// Curves

double QuadBezier(double P0, double P1, double P2, double T) {
  // The Bernstein form multiplied out in powers of T. For 0, 10, 0 at T = 0.5 it gives -5 + 10 =
  // 5.
  return P0 + (P0 - 2 * P1 + P2) * T * T - 2 * T * (P0 - P1);
}

double CubicBezier(double P0, double P1, double P2, double P3, double T) {
  const double u = 1 - T;
  // Nested in u to save multiplications. For 0, 10, 10, 0 at T = 0.5 it gives (7.5 + 7.5) * 0.5 =
  // 7.5.
  return P3 * T * T * T + (P2 * 3 * T * T + (P1 * 3 * T + P0 * u) * u) * u;
}

TFloatPoint BezierSegmentPoint(const TCurveFlattener& Curve, float T) {
  const TFloatPoint* p = Curve.Points;
  const double t = T;
  switch (Curve.Order) {
    case 1:
      return p[0];
    case 2:
      return TFloatPoint{static_cast<float>(p[0].X + (static_cast<double>(p[1].X) - p[0].X) * t),
                         static_cast<float>(p[0].Y + (static_cast<double>(p[1].Y) - p[0].Y) * t)};
    case 3:
      return TFloatPoint{static_cast<float>(QuadBezier(p[0].X, p[1].X, p[2].X, t)),
                         static_cast<float>(QuadBezier(p[0].Y, p[1].Y, p[2].Y, t))};
    case 4:
      return TFloatPoint{static_cast<float>(CubicBezier(p[0].X, p[1].X, p[2].X, p[3].X, t)),
                         static_cast<float>(CubicBezier(p[0].Y, p[1].Y, p[2].Y, p[3].Y, t))};
    default:
      return TFloatPoint{0, 0};
  }
}

// The piece must be short as well as straight, so even a straight line is split: one 100 wide with
// evenly spaced points and Tolerance 4 is halved five times, into 32 pieces of 3.125. The midpoint
// check refuses a loop whose ends coincide but whose middle lies elsewhere.
bool IsSegmentFlat(const TFloatPoint& Mid, const TFloatPoint& A, const TFloatPoint& B, float Tolerance) {
  return std::fabs(A.X - B.X) < Tolerance && std::fabs(A.Y - B.Y) < Tolerance &&
         std::fabs((A.X + B.X) * 0.5f - Mid.X) < 0.5f && std::fabs((A.Y + B.Y) * 0.5f - Mid.Y) < 0.5f;
}

void InitCurveFlattener(TCurveFlattener& Flattener, float Tolerance) {
  // With Order 0 FlattenCurve does nothing, so the caller has to set Order after this call, not
  // before. Points and the callback are left as they were.
  Flattener.Order = 0;
  Flattener.FlatTest = IsSegmentFlat;
  Flattener.Tolerance = Tolerance;
}

namespace {

void Subdivide(TCurveFlattener& F, const TFloatPoint& A, const TFloatPoint& B, float T0, float T1, int32_t Depth) {
  // Ends the recursion when the flatness test never passes, as with a Tolerance of 0, where the
  // distance check is strict.
  if (Depth <= 0 || T1 - T0 <= 0) {
    F.Emit(F.EmitContext, B);
    return;
  }
  const float Tm = (T0 + T1) * 0.5f;
  const TFloatPoint M = BezierSegmentPoint(F, Tm);
  if (F.FlatTest(M, A, B, F.Tolerance)) {
    F.Emit(F.EmitContext, B);
    return;
  }
  // The left half goes first so that points come out in curve order. Both halves share the same M,
  // so neighbouring pieces meet exactly.
  Subdivide(F, A, M, T0, Tm, Depth - 1);
  Subdivide(F, M, B, Tm, T1, Depth - 1);
}

}  // namespace

void FlattenCurve(TCurveFlattener& Flattener) {
  if (Flattener.Order < 2 || Flattener.Order > 4 || !Flattener.Emit || !Flattener.FlatTest) return;
  // A piece with a NaN or infinite point never passes the flatness test and
  // would recurse to the depth limit (2^32 points): it goes straight to its
  // end point instead.
  for (int32_t i = 0; i < Flattener.Order; ++i)
    if (!std::isfinite(Flattener.Points[i].X) || !std::isfinite(Flattener.Points[i].Y)) {
      Flattener.Emit(Flattener.EmitContext, Flattener.Points[Flattener.Order - 1]);
      return;
    }
  // The end point is passed in rather than evaluated at T = 1, so the last point emitted is
  // exactly the caller's, free of rounding.
  Subdivide(Flattener, Flattener.Points[0], Flattener.Points[Flattener.Order - 1], 0.0f, 1.0f, 32);
}
