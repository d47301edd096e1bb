// The spectral response table and its interpolation; see spectralcolour.h.
#include "core/math/spectralcolour.h"

#include "base/safemath.h"

namespace qel
{

const float WavelengthColourTable[kWavelengthColourRows][3] = {
    {0.0f, 0.0f, 0.0f},          // 375 nm
    {0.0009f, 0.0f, 0.0038f},    // 380 nm
    {0.0029f, 0.0f, 0.0113f},    // 385 nm
    {0.0058f, 0.0f, 0.0222f},    // 390 nm
    {0.0094f, 0.0f, 0.0363f},    // 395 nm
    {0.0135f, 0.0f, 0.0534f},    // 400 nm
    {0.0178f, 0.0f, 0.0734f},    // 405 nm
    {0.0223f, 0.0f, 0.096f},     // 410 nm
    {0.0267f, 0.0f, 0.121f},     // 415 nm
    {0.0308f, 0.0f, 0.1482f},    // 420 nm
    {0.0344f, 0.0f, 0.1775f},    // 425 nm
    {0.0374f, 0.0f, 0.2085f},    // 430 nm
    {0.0394f, 0.0f, 0.2412f},    // 435 nm
    {0.0404f, 0.0f, 0.2753f},    // 440 nm
    {0.0404f, 0.0f, 0.3106f},    // 445 nm
    {0.0404f, 0.0f, 0.347f},     // 450 nm
    {0.0404f, 0.0f, 0.3841f},    // 455 nm
    {0.0404f, 0.0f, 0.4219f},    // 460 nm
    {0.0404f, 0.0f, 0.46f},      // 465 nm
    {0.0404f, 0.0f, 0.4984f},    // 470 nm
    {0.0404f, 0.0f, 0.5368f},    // 475 nm
    {0.0404f, 0.0f, 0.575f},     // 480 nm
    {0.0404f, 0.0f, 0.6128f},    // 485 nm
    {0.0404f, 0.0f, 0.65f},      // 490 nm
    {0.0404f, 0.0f, 0.6864f},    // 495 nm
    {0.0404f, 0.0045f, 0.7218f}, // 500 nm
    {0.0404f, 0.0131f, 0.756f},  // 505 nm
    {0.0404f, 0.0256f, 0.7888f}, // 510 nm
    {0.0404f, 0.0417f, 0.82f},   // 515 nm
    {0.0404f, 0.0612f, 0.8494f}, // 520 nm
    {0.0404f, 0.0839f, 0.8768f}, // 525 nm
    {0.0404f, 0.1095f, 0.902f},  // 530 nm
    {0.0404f, 0.1378f, 0.9248f}, // 535 nm
    {0.0404f, 0.1684f, 0.9449f}, // 540 nm
    {0.0404f, 0.2013f, 0.9623f}, // 545 nm
    {0.0404f, 0.236f, 0.9767f},  // 550 nm
    {0.0404f, 0.2724f, 0.9878f}, // 555 nm
    {0.0404f, 0.3102f, 0.9956f}, // 560 nm
    {0.0404f, 0.3492f, 0.9997f}, // 565 nm
    {0.0404f, 0.3891f, 1.0f},    // 570 nm
    {0.0429f, 0.4297f, 1.0f},    // 575 nm
    {0.0502f, 0.4707f, 1.0f},    // 580 nm
    {0.062f, 0.5119f, 1.0f},     // 585 nm
    {0.078f, 0.553f, 1.0f},      // 590 nm
    {0.0979f, 0.5937f, 1.0f},    // 595 nm
    {0.1215f, 0.634f, 1.0f},     // 600 nm
    {0.1483f, 0.6733f, 1.0f},    // 605 nm
    {0.1781f, 0.7117f, 1.0f},    // 610 nm
    {0.2105f, 0.7487f, 1.0f},    // 615 nm
    {0.2454f, 0.7841f, 1.0f},    // 620 nm
    {0.2823f, 0.8178f, 1.0f},    // 625 nm
    {0.321f, 0.8494f, 1.0f},     // 630 nm
    {0.3611f, 0.8786f, 1.0f},    // 635 nm
    {0.4024f, 0.9054f, 1.0f},    // 640 nm
    {0.4446f, 0.9293f, 1.0f},    // 645 nm
    {0.4873f, 0.9501f, 1.0f},    // 650 nm
    {0.5302f, 0.9677f, 1.0f},    // 655 nm
    {0.5731f, 0.9817f, 1.0f},    // 660 nm
    {0.6155f, 0.9919f, 1.0f},    // 665 nm
    {0.6573f, 0.9981f, 1.0f},    // 670 nm
    {0.6982f, 1.0f, 1.0f},       // 675 nm
    {0.7377f, 1.0f, 1.0f},       // 680 nm
    {0.7756f, 1.0f, 1.0f},       // 685 nm
    {0.8116f, 1.0f, 1.0f},       // 690 nm
    {0.8454f, 1.0f, 1.0f},       // 695 nm
    {0.8767f, 1.0f, 1.0f},       // 700 nm
    {0.9052f, 1.0f, 1.0f},       // 705 nm
    {0.9306f, 1.0f, 1.0f},       // 710 nm
    {0.9525f, 1.0f, 1.0f},       // 715 nm
    {0.9707f, 1.0f, 1.0f},       // 720 nm
    {0.9849f, 1.0f, 1.0f},       // 725 nm
    {0.9947f, 1.0f, 1.0f},       // 730 nm
    {0.9998f, 1.0f, 1.0f},       // 735 nm
    {1.0f, 1.0f, 1.0f},          // 740 nm
};

qel_base::RGBColour Wavelength_Band_Colour(double wavelength)
{
    double a = (wavelength - 375.0) / 5.0;
    if (a < 0.0)
        a = 0.0;
    else if (a > kWavelengthColourRows - 1)
        a = kWavelengthColourRows - 1;

    int b = qel_base::SaturatingCast<int>(a);
    if (b > kWavelengthColourRows - 2)
        b = kWavelengthColourRows - 2;
    const double f = a - b;

    qel_base::RGBColour colour;
    for (int ch = 0; ch < 3; ++ch)
    {
        const float low = static_cast<float>(WavelengthColourTable[b][ch] * (1.0 - f));
        const float high = static_cast<float>(WavelengthColourTable[b + 1][ch] * f);
        colour[ch] = low + high;
    }
    return colour;
}

} // namespace qel
