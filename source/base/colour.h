// The colour value types. A plain colour (red, green, blue) is what the
// tracer returns for a ray, what lights emit and what the spectral colour
// functions produce; a trans colour adds the two transparency channels filter
// and transmit and is what pigments return, colour maps hold and images
// exchange as RGBFT; an RGBT colour (red, green, blue, transmit) is what the
// tracer returns for a pixel and what images store per rendered pixel.
// All arithmetic is inline, component by component, and never allocates.
#ifndef QEL_BASE_COLOUR_H
#define QEL_BASE_COLOUR_H

namespace qel_base
{

/// Red, green, blue (index 0, 1, 2). Default construction gives black.
/// Products and quotients of two colours work channel by channel.
template <typename T> class GenericPlainColour
{
public:
    typedef T value_type;

    GenericPlainColour() : mC{T(0), T(0), T(0)} {}
    GenericPlainColour(T r, T g, T b) : mC{r, g, b} {}
    /// All three channels set to `v`.
    explicit GenericPlainColour(T v) : mC{v, v, v} {}

    T& operator[](int i) { return mC[i]; }
    const T& operator[](int i) const { return mC[i]; }

    T& red() { return mC[0]; }
    T& green() { return mC[1]; }
    T& blue() { return mC[2]; }
    const T& red() const { return mC[0]; }
    const T& green() const { return mC[1]; }
    const T& blue() const { return mC[2]; }

    /// 0.297·red + 0.589·green + 0.114·blue, formed in double precision and
    /// rounded to T once at the end.
    T Greyscale() const { return T(0.297 * double(mC[0]) + 0.589 * double(mC[1]) + 0.114 * double(mC[2])); }

    GenericPlainColour& operator+=(const GenericPlainColour& b)
    {
        mC[0] += b.mC[0];
        mC[1] += b.mC[1];
        mC[2] += b.mC[2];
        return *this;
    }
    GenericPlainColour& operator-=(const GenericPlainColour& b)
    {
        mC[0] -= b.mC[0];
        mC[1] -= b.mC[1];
        mC[2] -= b.mC[2];
        return *this;
    }
    GenericPlainColour& operator*=(const GenericPlainColour& b)
    {
        mC[0] *= b.mC[0];
        mC[1] *= b.mC[1];
        mC[2] *= b.mC[2];
        return *this;
    }
    GenericPlainColour& operator/=(const GenericPlainColour& b)
    {
        mC[0] /= b.mC[0];
        mC[1] /= b.mC[1];
        mC[2] /= b.mC[2];
        return *this;
    }
    GenericPlainColour& operator*=(T s)
    {
        mC[0] *= s;
        mC[1] *= s;
        mC[2] *= s;
        return *this;
    }
    GenericPlainColour& operator/=(T s)
    {
        mC[0] /= s;
        mC[1] /= s;
        mC[2] /= s;
        return *this;
    }

    friend GenericPlainColour operator+(GenericPlainColour a, const GenericPlainColour& b) { return a += b; }
    friend GenericPlainColour operator-(GenericPlainColour a, const GenericPlainColour& b) { return a -= b; }
    friend GenericPlainColour operator*(GenericPlainColour a, const GenericPlainColour& b) { return a *= b; }
    friend GenericPlainColour operator/(GenericPlainColour a, const GenericPlainColour& b) { return a /= b; }
    friend GenericPlainColour operator*(GenericPlainColour a, T s) { return a *= s; }
    friend GenericPlainColour operator*(T s, GenericPlainColour a) { return a *= s; }
    friend GenericPlainColour operator/(GenericPlainColour a, T s) { return a /= s; }

    friend bool operator==(const GenericPlainColour& a, const GenericPlainColour& b)
    {
        return a.mC[0] == b.mC[0] && a.mC[1] == b.mC[1] && a.mC[2] == b.mC[2];
    }
    friend bool operator!=(const GenericPlainColour& a, const GenericPlainColour& b) { return !(a == b); }

private:
    T mC[3];
};

/// Red, green, blue, filter, transmit (index 0 to 4). The first three form
/// the plain colour that `colour()` gives access to. Default construction
/// gives black with no transparency; arithmetic covers all five channels.
template <typename T> class GenericTransColour
{
public:
    typedef T value_type;
    typedef GenericPlainColour<T> PlainColour;

    GenericTransColour() : mColour(), mFilter(T(0)), mTransm(T(0)) {}
    GenericTransColour(T r, T g, T b, T f, T t) : mColour(r, g, b), mFilter(f), mTransm(t) {}
    GenericTransColour(const PlainColour& c, T f, T t) : mColour(c), mFilter(f), mTransm(t) {}
    /// All five channels set to `v`.
    explicit GenericTransColour(T v) : mColour(v), mFilter(v), mTransm(v) {}

    T& operator[](int i) { return i < 3 ? mColour[i] : (i == 3 ? mFilter : mTransm); }
    const T& operator[](int i) const { return i < 3 ? mColour[i] : (i == 3 ? mFilter : mTransm); }

    PlainColour& colour() { return mColour; }
    const PlainColour& colour() const { return mColour; }

    T& red() { return mColour.red(); }
    T& green() { return mColour.green(); }
    T& blue() { return mColour.blue(); }
    T& filter() { return mFilter; }
    T& transm() { return mTransm; }
    T& transmit() { return mTransm; }
    const T& red() const { return mColour.red(); }
    const T& green() const { return mColour.green(); }
    const T& blue() const { return mColour.blue(); }
    const T& filter() const { return mFilter; }
    const T& transm() const { return mTransm; }
    const T& transmit() const { return mTransm; }

    /// The greyscale of the colour part (see GenericPlainColour).
    T Greyscale() const { return mColour.Greyscale(); }

    GenericTransColour& operator+=(const GenericTransColour& b)
    {
        mColour += b.mColour;
        mFilter += b.mFilter;
        mTransm += b.mTransm;
        return *this;
    }
    GenericTransColour& operator-=(const GenericTransColour& b)
    {
        mColour -= b.mColour;
        mFilter -= b.mFilter;
        mTransm -= b.mTransm;
        return *this;
    }
    GenericTransColour& operator*=(const GenericTransColour& b)
    {
        mColour *= b.mColour;
        mFilter *= b.mFilter;
        mTransm *= b.mTransm;
        return *this;
    }
    GenericTransColour& operator/=(const GenericTransColour& b)
    {
        mColour /= b.mColour;
        mFilter /= b.mFilter;
        mTransm /= b.mTransm;
        return *this;
    }
    GenericTransColour& operator*=(T s)
    {
        mColour *= s;
        mFilter *= s;
        mTransm *= s;
        return *this;
    }
    GenericTransColour& operator/=(T s)
    {
        mColour /= s;
        mFilter /= s;
        mTransm /= s;
        return *this;
    }

    friend GenericTransColour operator+(GenericTransColour a, const GenericTransColour& b) { return a += b; }
    friend GenericTransColour operator-(GenericTransColour a, const GenericTransColour& b) { return a -= b; }
    friend GenericTransColour operator*(GenericTransColour a, const GenericTransColour& b) { return a *= b; }
    friend GenericTransColour operator/(GenericTransColour a, const GenericTransColour& b) { return a /= b; }
    friend GenericTransColour operator*(GenericTransColour a, T s) { return a *= s; }
    friend GenericTransColour operator*(T s, GenericTransColour a) { return a *= s; }
    friend GenericTransColour operator/(GenericTransColour a, T s) { return a /= s; }

    friend bool operator==(const GenericTransColour& a, const GenericTransColour& b)
    {
        return a.mColour == b.mColour && a.mFilter == b.mFilter && a.mTransm == b.mTransm;
    }
    friend bool operator!=(const GenericTransColour& a, const GenericTransColour& b) { return !(a == b); }

private:
    PlainColour mColour;
    T mFilter;
    T mTransm;
};

/// Red, green, blue, transmit (index 0 to 3). The first three form the
/// plain colour that `colour()` gives access to. Default construction gives
/// black with no transparency; arithmetic covers all four channels.
template <typename T> class GenericRGBTColour
{
public:
    typedef T value_type;
    typedef GenericPlainColour<T> PlainColour;

    GenericRGBTColour() : mColour(), mTransm(T(0)) {}
    GenericRGBTColour(T r, T g, T b, T t) : mColour(r, g, b), mTransm(t) {}
    GenericRGBTColour(const PlainColour& c, T t) : mColour(c), mTransm(t) {}
    /// All four channels set to `v`.
    explicit GenericRGBTColour(T v) : mColour(v), mTransm(v) {}

    T& operator[](int i) { return i < 3 ? mColour[i] : mTransm; }
    const T& operator[](int i) const { return i < 3 ? mColour[i] : mTransm; }

    PlainColour& colour() { return mColour; }
    const PlainColour& colour() const { return mColour; }

    T& red() { return mColour.red(); }
    T& green() { return mColour.green(); }
    T& blue() { return mColour.blue(); }
    T& transm() { return mTransm; }
    T& transmit() { return mTransm; }
    const T& red() const { return mColour.red(); }
    const T& green() const { return mColour.green(); }
    const T& blue() const { return mColour.blue(); }
    const T& transm() const { return mTransm; }
    const T& transmit() const { return mTransm; }

    GenericRGBTColour& operator+=(const GenericRGBTColour& b)
    {
        mColour += b.mColour;
        mTransm += b.mTransm;
        return *this;
    }
    GenericRGBTColour& operator-=(const GenericRGBTColour& b)
    {
        mColour -= b.mColour;
        mTransm -= b.mTransm;
        return *this;
    }
    GenericRGBTColour& operator*=(const GenericRGBTColour& b)
    {
        mColour *= b.mColour;
        mTransm *= b.mTransm;
        return *this;
    }
    GenericRGBTColour& operator/=(const GenericRGBTColour& b)
    {
        mColour /= b.mColour;
        mTransm /= b.mTransm;
        return *this;
    }
    GenericRGBTColour& operator*=(T s)
    {
        mColour *= s;
        mTransm *= s;
        return *this;
    }
    GenericRGBTColour& operator/=(T s)
    {
        mColour /= s;
        mTransm /= s;
        return *this;
    }

    friend GenericRGBTColour operator+(GenericRGBTColour a, const GenericRGBTColour& b) { return a += b; }
    friend GenericRGBTColour operator-(GenericRGBTColour a, const GenericRGBTColour& b) { return a -= b; }
    friend GenericRGBTColour operator*(GenericRGBTColour a, const GenericRGBTColour& b) { return a *= b; }
    friend GenericRGBTColour operator/(GenericRGBTColour a, const GenericRGBTColour& b) { return a /= b; }
    friend GenericRGBTColour operator*(GenericRGBTColour a, T s) { return a *= s; }
    friend GenericRGBTColour operator*(T s, GenericRGBTColour a) { return a *= s; }
    friend GenericRGBTColour operator/(GenericRGBTColour a, T s) { return a /= s; }

    friend bool operator==(const GenericRGBTColour& a, const GenericRGBTColour& b)
    {
        return a.mColour == b.mColour && a.mTransm == b.mTransm;
    }
    friend bool operator!=(const GenericRGBTColour& a, const GenericRGBTColour& b) { return !(a == b); }

private:
    PlainColour mColour;
    T mTransm;
};

/// The single-precision instances the system uses.
typedef GenericPlainColour<float> RGBColour;
typedef GenericTransColour<float> TransColour;
typedef GenericRGBTColour<float> RGBTColour;

} // namespace qel_base

#endif
