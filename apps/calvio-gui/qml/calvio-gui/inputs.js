.pragma library

// A whole number as a user types it (decimal, an optional sign), within
// [min, max]; NaN for anything else, so "12abc", "1.5" and "" are refused
// rather than read as a part of themselves.
function wholeNumber(text, min, max) {
    var t = String(text).trim()
    if (!/^[+-]?[0-9]{1,9}$/.test(t))
        return NaN
    var value = parseInt(t, 10)
    return value < min || value > max ? NaN : value
}
