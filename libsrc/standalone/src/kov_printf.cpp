#include "kov_printf.h"

static const char8 Digits[] = "0123456789ABCDEF";

static s32 IsDigit(char8 c)
{
	return (c >= '0' && c <= '9') ? 1 : 0;
}

static char8 ToLower(char8 c)
{
	return (c >= 'A' && c <= 'Z') ? (char8)(c - 'A' + 'a') : c;
}

// Reads a run of decimal digits and leaves *linep on the first non-digit.
// The value saturates instead of overflowing: no real width comes close.
static s32 getnum(const char8 **linep)
{
	s32 n = 0;
	const char8 *cptr = *linep;
	while (IsDigit(*cptr) != 0) {
		const s32 digit = *cptr - '0';
		n = (n > (0x7FFFFFFF - digit) / 10) ? 0x7FFFFFFF : n * 10 + digit;
		cptr++;
	}
	*linep = cptr;
	return n;
}

// Prints the padding on one side of a field: before the text when called
// with l_flag = 1 for a right-justified field, after it for a left one.
static void padding(const s32 l_flag, const params_t *par)
{
	if (par->do_padding != 0 && l_flag != 0 && par->len < par->num1) {
		for (s32 i = par->len; i < par->num1; i++)
			outbyte(par->pad_character);
	}
}

static void outs(const char8 *lp, params_t *par)
{
	if (lp == nullptr) {
		par->len = 0;
		padding(par->left_flag, par);
		return;
	}
	// Padding follows the full length, even when the precision cuts the
	// printed part short.
	par->len = 0;
	for (const char8 *p = lp; *p != '\0'; p++)
		par->len++;
	padding(par->left_flag == 0 ? 1 : 0, par);
	s32 left = par->num2;
	while (*lp != '\0' && left > 0) {
		outbyte(*lp++);
		left--;
	}
	padding(par->left_flag, par);
}

// The digits are produced least significant first, the sign after the most
// significant digit, then printed backwards between the paddings, so '0'
// padding lands in front of the sign. U is the unsigned type of the value,
// BufSize the conversion buffer (32 characters for 32-bit, 64 for 64-bit).
template <typename U, typename S, s32 BufSize> static void OutNumber(const S n, const s32 base, params_t *par)
{
	char8 outbuf[BufSize];
	s32 negative = 0;
	U num;
	if (par->unsigned_flag == 0 && base == 10 && n < 0) {
		negative = 1;
		num = (U)0 - (U)n;
	} else {
		num = (U)n;
	}
	s32 i = 0;
	U prev;
	do {
		outbuf[i++] = Digits[num % (U)base];
		prev = num;
		num /= (U)base;
	} while (prev >= (U)base);
	if (negative != 0)
		outbuf[i++] = '-';

	par->len = i;
	padding(par->left_flag == 0 ? 1 : 0, par);
	while (i > 0)
		outbyte(outbuf[--i]);
	padding(par->left_flag, par);
}

static void outnum(const s32 n, const s32 base, params_t *par)
{
	OutNumber<u32, s32, 32>(n, base, par);
}

static void outnum1(const s64 n, const s32 base, params_t *par)
{
	OutNumber<u64, s64, 64>(n, base, par);
}

void kov_vprintf(const char8 *ctrl1, va_list argp)
{
	if (ctrl1 == nullptr)
		return;

	while (*ctrl1 != '\0') {
		if (*ctrl1 != '%') {
			outbyte(*ctrl1++);
			continue;
		}
		ctrl1++;

		params_t par = {0, 0, 32767, ' ', 0, 0, 0};
		s32 dot_flag = 0;
		s32 long_flag = 0;
		s32 base = 0;

		// One conversion: flags, width, precision and 'l' loop back here;
		// the end of the format inside a conversion ends the output.
		for (;;) {
			char8 ch = *ctrl1;
			if (ch == '\0')
				return;
			if (IsDigit(ch) != 0) {
				if (dot_flag != 0) {
					par.num2 = getnum(&ctrl1);
				} else {
					if (ch == '0')
						par.pad_character = '0';
					par.num1 = getnum(&ctrl1);
					par.do_padding = 1;
				}
				continue;
			}
			ch = ToLower(ch);
			ctrl1++;
			switch (ch) {
			case '%':
				outbyte('%');
				break;
			case '-':
				par.left_flag = 1;
				continue;
			case '.':
				if (*ctrl1 == '*') {
					// Star form: count and string, no padding. The
					// conversion ends after the 's' even when '-' or
					// 'l' came before it.
					if (ToLower(ctrl1[1]) == 's') {
						u32 count = va_arg(argp, u32);
						const char8 *s = va_arg(argp, const char8 *);
						ctrl1 += 2;
						if (s != nullptr) {
							while (*s != '\0' && count > 0U) {
								outbyte(*s++);
								count--;
							}
						}
					} else {
						ctrl1++;
					}
					break;
				}
				dot_flag = 1;
				continue;
			case 'l':
				long_flag = 1;
				continue;
			case 'd':
			case 'i':
				base = 10;
				break;
			case 'u':
				par.unsigned_flag = 1;
				base = 10;
				break;
			case 'x':
				par.unsigned_flag = 1;
				base = 16;
				break;
			case 'p':
				par.unsigned_flag = 1;
				long_flag = 1;
				base = 16;
				break;
			case 's':
				outs(va_arg(argp, const char8 *), &par);
				break;
			case 'c':
				outbyte((char8)(va_arg(argp, s32) & 0xFF));
				break;
			case '\\': {
				const char8 esc = *ctrl1;
				if (esc == '\0')
					return;
				ctrl1++;
				switch (esc) {
				case 'a':
					outbyte(0x07);
					break;
				case 'h':
					outbyte(0x08);
					break;
				case 'r':
					outbyte(0x0D);
					break;
				case 'n':
					outbyte(0x0D);
					outbyte(0x0A);
					break;
				default:
					outbyte(esc);
					break;
				}
				continue;
			}
			default:
				// Unknown conversion: nothing printed, no argument.
				break;
			}
			break;
		}

		if (base != 0) {
			if (long_flag != 0)
				outnum1(va_arg(argp, s64), base, &par);
			else
				outnum(va_arg(argp, s32), base, &par);
		}
	}
}

void kov_printf(const char8 *ctrl1, ...)
{
	va_list argp;
	va_start(argp, ctrl1);
	kov_vprintf(ctrl1, argp);
	va_end(argp);
}
