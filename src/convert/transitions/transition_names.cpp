// The display names of the transition types, for callers that list them.

#include "convert/transitions/transition_types.h"

// Constant table giving callers a display name, a category and a flag for each of 249 transition
// types, matched by position: the entry at index i belongs to type i + 1. "Page Flip" at index 185
// is thus type 186, the first of the engine's 186..189 page-flip range, so inserting, removing or
// reordering a row shifts every name after it. Pan and zoom (250) and kqttNone have no entry and
// must be handled before indexing. An extra row fails to compile until the array size is raised,
// but a missing one compiles and leaves a value-initialized entry at the end.
const std::array<TEffect, 249> KQTransitionNames = {{
    {"Cross Fade", tcGeneral, true},                         // kqttCrossDissolve
    {"Fade Out", tcUnattractive, false},                     // kqttFadeOut
    {"Fade In", tcUnattractive, false},                      // kqttFadeIn
    {"Fade Out then In", tcGeneral, false},                  // kqttFadeOutIn
    {"Wipe Left to Right", tcWipes, true},                   // kqttLeftRight1
    {"Wipe Left to Right 2", tcWipes, true},                 // kqttLeftRight2
    {"Wipe Right to Left", tcWipes, true},                   // kqttRightLeft1
    {"Wipe Right to Left 2", tcWipes, true},                 // kqttRightLeft2
    {"Wipe Top to Bottom", tcWipes, true},                   // kqttUpDown1
    {"Wipe Top to Bottom 2", tcWipes, true},                 // kqttUpDown2
    {"Wipe Bottom to Top", tcWipes, true},                   // kqttDownUp1
    {"Wipe Bottom to Top 2", tcWipes, true},                 // kqttDownUp2
    {"Slide from Top Left", tcSlides, false},                // kqttFromUpLeft
    {"Slide from Top Right", tcSlides, false},               // kqttFromUpRight
    {"Slide from Bottom Left", tcSlides, false},             // kqttFromBottomLeft
    {"Slide from Bottom Right", tcSlides, false},            // kqttFromBottomRight
    {"Push Left to Right", tcPushes, false},                 // kqttMoveLeftRight1
    {"Slide Out Left to Right", tcSlides, false},            // kqttMoveLeftRight2
    {"Push Right to Left", tcPushes, false},                 // kqttMoveRightLeft1
    {"Slide Out Right to Left", tcSlides, false},            // kqttMoveRightLeft2
    {"Push Top to Bottom", tcPushes, false},                 // kqttMoveUpDown1
    {"Slide Out Top to Bottom", tcSlides, false},            // kqttMoveUpDown2
    {"Push Bottom to Top", tcPushes, false},                 // kqttMoveDownUp1
    {"Slide Out Bottom to Top", tcSlides, false},            // kqttMoveDownUp2
    {"Random Points", tcRandoms, true},                      // kqttRandomPoints
    {"Random Boxes", tcRandoms, true},                       // kqttRandomBoxes
    {"Wipe Out from Center", tcWipes, true},                 // kqttCenter1
    {"Wipe In to Center", tcWipes, true},                    // kqttCenter2
    {"Expand Out from Center", tcExpands, false},            // kqttCenterZoom1
    {"Expand In to Center", tcExpands, false},               // kqttCenterZoom2
    {"Expand from Left", tcExpands, false},                  // kqttExpandFromLeft
    {"Expand from Right", tcExpands, false},                 // kqttExpandFromRight
    {"Expand from Top", tcExpands, false},                   // kqttExpandFromTop
    {"Expand from Bottom", tcExpands, false},                // kqttExpandFromBottom
    {"Expand from Top Left", tcExpands, false},              // kqttExpandFromTopLeft
    {"Expand from Top Right", tcExpands, false},             // kqttExpandFromTopRight
    {"Expand from Bottom Left", tcExpands, false},           // kqttExpandFromBottomLeft
    {"Expand from Bottom Right", tcExpands, false},          // kqttExpandFromBottomRight
    {"Expand in from Left", tcExpands, false},               // kqttExpandInFromLeft
    {"Expand in from Right", tcExpands, false},              // kqttExpandInFromRight
    {"Expand in from Top", tcExpands, false},                // kqttExpandInFromTop
    {"Expand in from Bottom", tcExpands, false},             // kqttExpandInFromBottom
    {"Expand in to Vertical Center", tcExpands, false},      // kqttExpandInToVerticalCenter
    {"Expand in to Horizon", tcExpands, false},              // kqttExpandInToHorizon
    {"Expand in from Sides", tcExpands, false},              // kqttExpandInFromSides
    {"Expand in from Top and Bottom", tcExpands, false},     // kqttExpandInFromTopAndBottom
    {"Expand out from Horizon", tcExpands, false},           // kqttExpandOutFromHorizon
    {"Expand out from Vertical Center", tcExpands, false},   // kqttExpandOutFromVerticalCenter
    {"Wipe from Top Left", tcWipes, true},                   // kqttWipeFromTopLeft
    {"Wipe from Top Right", tcWipes, true},                  // kqttWipeFromTopRight
    {"Wipe from Bottom Left", tcWipes, true},                // kqttWipeFromBottomLeft
    {"Wipe from Bottom Right", tcWipes, true},               // kqttWipeFromBottomRight
    {"Wipe in from Top and Bottom", tcWipes, true},          // kqttWipeInFromTopAndBottom
    {"Wipe from Horizon", tcWipes, true},                    // kqttWipeFromHorizon
    {"Wipe in from Sides", tcWipes, true},                   // kqttWipeInFromSides
    {"Wipe out from Vertical Center", tcWipes, true},        // kqttWipeOutFromVerticalCenter
    {"Build up from Left", tcOther, false},                  // kqttBuildUpFromLeft
    {"Build up from Right", tcOther, false},                 // kqttBuildUpFromRight
    {"Build up from Top", tcOther, false},                   // kqttBuildUpFromTop
    {"Build up from Bottom", tcOther, false},                // kqttBuildUpFromBottom
    {"Unroll from Left", tcSpecialWipes, true},              // kqttUnrollFromLeft
    {"Unroll from Right", tcSpecialWipes, true},             // kqttUnrollFromRight
    {"Unroll from Top", tcSpecialWipes, true},               // kqttUnrollFromTop
    {"Unroll from Bottom", tcSpecialWipes, true},            // kqttUnrollFromBottom
    {"Slide in from Left", tcSlides, false},                 // kqttSlideInFromLeft
    {"Slide in from Right", tcSlides, false},                // kqttSlideInFromRight
    {"Slide in from Top", tcSlides, false},                  // kqttSlideInFromTop
    {"Slide in from Bottom", tcSlides, false},               // kqttSlideInFromBottom
    {"Shrink to Top Left", tcShrinks, false},                // kqttShrinkToTopLeft
    {"Shrink to Top Right", tcShrinks, false},               // kqttShrinkToTopRight
    {"Shrink to Bottom Left", tcShrinks, false},             // kqttShrinkToBottomLeft
    {"Shrink to Bottom Right", tcShrinks, false},            // kqttShrinkToBottomRight
    {"Shrink to Center", tcShrinks, false},                  // kqttShrinkToCenter
    {"Quarters Wipe in to Center", tcWipes, true},           // kqttQuartersWipeInToCenter
    {"Quarters Expand to Center", tcExpands, false},         // kqttQuartersExpandToCenter
    {"Quarters Slide in to Center", tcSlides, false},        // kqttQuartersSlideInToCenter
    {"Curved Wipe from Left", tcCurvedWipes, true},          // kqttCurvedWipeFromLeft
    {"Curved Wipe from Right", tcCurvedWipes, true},         // kqttCurvedWipeFromRight
    {"Curved Wipe from Top", tcCurvedWipes, true},           // kqttCurvedWipeFromTop
    {"Curved Wipe from Bottom", tcCurvedWipes, true},        // kqttCurvedWipeFromBottom
    {"Curved Wipe from Top Left", tcCurvedWipes, true},      // kqttCurvedWipeFromTopLeft
    {"Curved Wipe from Top Right", tcCurvedWipes, true},     // kqttCurvedWipeFromTopRight
    {"Curved Wipe from Bottom Left", tcCurvedWipes, true},   // kqttCurvedWipeFromBottomLeft
    {"Curved Wipe from Bottom Right", tcCurvedWipes, true},  // kqttCurvedWipeFromBottomRight
    {"Bars in from Left", tcBars, true},                     // kqttBarsInFromLeft
    {"Bars in from Right", tcBars, true},                    // kqttBarsInFromRight
    {"Bars from Top", tcBars, true},                         // kqttBarsFromTop
    {"Bars from Bottom", tcBars, true},                      // kqttBarsFromBottom
    {"Bars Left then Right", tcBars, true},                  // kqttBarsLeftThenRight
    {"Bars Right then Left", tcBars, true},                  // kqttBarsRightThenLeft
    {"Bars Top then Bottom", tcBars, true},                  // kqttBarsTopThenBottom
    {"Bars Bottom then Top", tcBars, true},                  // kqttBarsBottomThenTop
    {"Bars from both Sides", tcBars, true},                  // kqttBarsFromBothSides
    {"Bars from Top and Bottom", tcBars, true},              // kqttBarsFromTopAndBottom
    {"Shredded from Left", tcShreds, true},                  // kqttShreddedFromLeft
    {"Shredded from Right", tcShreds, true},                 // kqttShreddedFromRight
    {"Shredded from Top", tcShreds, true},                   // kqttShreddedFromTop
    {"Shredded from Bottom", tcShreds, true},                // kqttShreddedFromBottom
    {"Shredded from Top and Left", tcShreds, true},          // kqttShreddedFromTopAndLeft
    {"Shredded from Top and Right", tcShreds, true},         // kqttShreddedFromTopAndRight
    {"Shredded from Bottom and Left", tcShreds, true},       // kqttShreddedFromBottomAndLeft
    {"Shredded from Bottom and Right", tcShreds, true},      // kqttShreddedFromBottomAndRight
    {"Shredded from Horizon and Left", tcShreds, true},      // kqttShreddedFromHorizonAndLeft
    {"Shredded from Horizon and Right", tcShreds, true},     // kqttShreddedFromHorizonAndRight
    {"Shredded from Top and Vertical Center", tcShreds,
     true},  // kqttShreddedFromTopAndVerticalCenter
    {"Shredded from Bottom and Vertical Center", tcShreds,
     true},                                              // kqttShreddedFromBottomAndVerticalCenter
    {"Shredded from Center", tcShreds, true},            // kqttShreddedFromCenter
    {"Shredded to Center", tcShreds, true},              // kqttShreddedToCenter
    {"Shredded in to Horizon", tcShreds, true},          // kqttShreddedInToHorizon
    {"Shredded in to Vertical Center", tcShreds, true},  // kqttShreddedInToVerticalCenter
    {"Shredded out from Horizon", tcShreds, true},       // kqttShreddedOutFromHorizon
    {"Shredded out from Vertical Center", tcShreds, true},   // kqttShreddedOutFromVerticalCenter
    {"Expanding Rectangles", tcMultiExpanders, true},        // kqttExpandingRectangles
    {"Expanding Triangles", tcMultiExpanders, true},         // kqttExpandingTriangles
    {"Expanding Circles", tcMultiExpanders, true},           // kqttExpandingCircles
    {"Expanding Diamonds", tcMultiExpanders, true},          // kqttExpandingDiamonds
    {"Circular Wipe from Center", tcCenterWipes, true},      // kqttCircularWipeFromCenter
    {"Circular Wipe to Center", tcCenterWipes, true},        // kqttCircularWipeToCenter
    {"Crisscross Wipe from Top Left", tcBars, true},         // kqttCrisscrossWipeFromTopLeft
    {"Crisscross Wipe from Top Right", tcBars, true},        // kqttCrisscrossWipeFromTopRight
    {"Crisscross Wipe from Bottom Left", tcBars, true},      // kqttCrisscrossWipeFromBottomLeft
    {"Crisscross Wipe from Bottom Right", tcBars, true},     // kqttCrisscrossWipeFromBottomRight
    {"Crisscross Wipe Bounce from Top Left", tcBars, true},  // kqttCrisscrossWipeBounceFromTopLeft
    {"Crisscross Wipe Bounce from Top Right", tcBars,
     true},  // kqttCrisscrossWipeBounceFromTopRight
    {"Crisscross Wipe Bounce from Bottom Left", tcBars,
     true},  // kqttCrisscrossWipeBounceFromBottomLeft
    {"Crisscross Wipe Bounce from Bottom Right", tcBars,
     true},  // kqttCrisscrossWipeBounceFromBottomRight
    {"Crisscross Wipe from Left Right and Top", tcBars,
     true},  // kqttCrisscrossWipeFromLeftRightAndTop
    {"Crisscross Wipe from Left Right and Bottom", tcBars,
     true},  // kqttCrisscrossWipeFromLeftRightAndBottom
    {"Crisscross Wipe from Left Top and Bottom", tcBars,
     true},  // kqttCrisscrossWipeFromLeftTopAndBottom
    {"Crisscross Wipe from Top Left Right and Bottom", tcBars,
     true},  // kqttCrisscrossWipeFromTopLeftRightAndBottom
    {"Crisscross Wipe from Right Top and Bottom", tcBars,
     true},  // kqttCrisscrossWipeFromRightTopAndBottom
    {"Crisscross Wipe from Bottom Left Top Right", tcBars,
     true},  // kqttCrisscrossWipeFromBottomLeftTopRight
    {"Wipe diagonal from Top Left", tcAngledWipes, true},      // kqttWipeDiagonalFromTopLeft
    {"Wipe diagonal from Top Right", tcAngledWipes, true},     // kqttWipeDiagonalFromTopRight
    {"Wipe diagonal from Bottom Left", tcAngledWipes, true},   // kqttWipeDiagonalFromBottomLeft
    {"Wipe diagonal from Bottom Right", tcAngledWipes, true},  // kqttWipeDiagonalFromBottomRight
    {"Diagonal Sweep Clockwise", tcRotates, true},             // kqttDiagonalSweepClockwise
    {"Diagonal Sweep Counter-Clockwise", tcRotates, true},     // kqttDiagonalSweepCounterClockwise
    {"Half Sweep Clockwise", tcRotates, true},                 // kqttSweepClockwise
    {"Half Sweep Counter-Clockwise", tcRotates, true},         // kqttSweepCounterClockwise
    {"Starburst Clockwise", tcRotates, true},                  // kqttStarburstClockwiseFromCenter
    {"Starburst Counter-Clockwise", tcRotates, true},  // kqttStarburstCounterClockwiseFromCenter
    {"Rotational Rectangle Clockwise", tcRotates, false},  // kqttRotationalRectangle
    {"Rotational Rectangle Counter-Clockwise", tcRotates,
     false},                                         // kqttRotationalRectangleCounterClockwise
    {"Rotational Star Clockwise", tcRotates, true},  // kqttRotationalStar
    {"Rotational Star Counter-Clockwise", tcRotates, true},  // kqttRotationalStarCounterClockwise
    {"Speckled Wipe from Left", tcSpecialWipes, true},       // kqttSpeckledWipeFromLeft
    {"Speckled Wipe from Right", tcSpecialWipes, true},      // kqttSpeckledWipeFromRight
    {"Speckled Wipe from Top", tcSpecialWipes, true},        // kqttSpeckledWipeFromTop
    {"Speckled Wipe from Bottom", tcSpecialWipes, true},     // kqttSpeckledWipeFromBottom
    {"Push Left and Slide out", tcPushes, false},            // kqttPushLeftAndSlideOut
    {"Push Right and Slide out", tcPushes, false},           // kqttPushRightAndSlideOut
    {"Push up and Slide out", tcPushes, false},              // kqttPushUpAndSlideOut
    {"Push down and Slide out", tcPushes, false},            // kqttPushDownAndSlideOut
    {"Push and Squeeze Left", tcPushes, false},              // kqttPushAndSqueezeLeft
    {"Push and Squeeze Right", tcPushes, false},             // kqttPushAndSqueezeRight
    {"Push and Squeeze up", tcPushes, false},                // kqttPushAndSqueezeUp
    {"Push and Squeeze down", tcPushes, false},              // kqttPushAndSqueezeDown
    {"Horizontal Blinds", tcOther, true},                    // kqttHorizontalBlinds
    {"Vertical Blinds", tcOther, true},                      // kqttVerticalBlinds
    {"Uneven Blinds from Left", tcOther, true},              // kqttUnevenBlindsFromLeft
    {"Uneven Blinds from Right", tcOther, true},             // kqttUnevenBlindsFromRight
    {"Uneven Blinds from Top", tcOther, true},               // kqttUnevenBlindsFromTop
    {"Uneven Blinds from Bottom", tcOther, true},            // kqttUnevenBlindsFromBottom
    {"Wide Bars from the Left", tcBars, true},               // kqttRectanglesFromTheLeft
    {"Wide Bars from the Right", tcBars, true},              // kqttRectanglesFromTheRight
    {"Wide Bars from the Top", tcBars, true},                // kqttRectanglesFromTheTop
    {"Wide Bars from the Bottom", tcBars, true},             // kqttRectanglesFromTheBottom
    {"Spiralling Rectangle Clockwise", tcRotates, false},    // kqttSpirallingRectangleClockwise
    {"Spiralling Rectangle Counter-Clockwise", tcRotates,
     false},                                              // kqttSpirallingRectangleCounterClockwise
    {"Arrow Wipe from Left", tcAngledWipes, true},        // kqttArrowWipeFromLeft
    {"Arrow Wipe from Right", tcAngledWipes, true},       // kqttArrowWipeFromRight
    {"Arrow Wipe from Top", tcAngledWipes, true},         // kqttArrowWipeFromTop
    {"Arrow Wipe from Bottom", tcAngledWipes, true},      // kqttArrowWipeFromBottom
    {"Horizontal Bow Tie Wipe", tcAngledWipes, true},     // kqttHorizontalBowTieWipe
    {"Vertical Bow Tie Wipe", tcAngledWipes, true},       // kqttVerticalBowTieWipe
    {"Diagonal Cross from Center", tcCenterWipes, true},  // kqttDiagonalCrossFromCenter
    {"Diagonal Cross to Center", tcCenterWipes, true},    // kqttDiagonalCrossToCenter
    {"Zigzag Wipe from Horizon", tcAngledWipes, true},    // kqttZigzagWipeFromHorizon
    {"Zigzag Wipe from Vertical Center", tcAngledWipes, true},   // kqttZigzagWipeFromVerticalCenter
    {"Diamond Wipe from Center", tcCenterWipes, true},           // kqttDiamondWipeFromCenter
    {"Diamond Wipe to Center", tcCenterWipes, true},             // kqttDiamondWipeToCenter
    {"Diamond Wipe In and Out", tcInAndOuts, true},              // kqttDiagonalBoxWipe
    {"Rotational Triangular Wipe", tcRotates, true},             // kqttTriangularWipe
    {"Random Big Boxes", tcRandoms, true},                       // kqttRandomBigBoxes
    {"Page Flip", tcGeneral, false},                             // kqttPageFlip
    {"3D Page Flip", tcGeneral, false},                          // kqttPageFlip2
    {"Reverse Page Flip", tcGeneral, false},                     // kqttReversePageFlip
    {"3D Reverse Page Flip", tcGeneral, false},                  // kqttReversePageFlip2
    {"Zigzag Wipe To Horizon", tcAngledWipes, true},             // kqttZigzagWipeToHorizon
    {"Zigzag Wipe To Vertical Center", tcAngledWipes, true},     // kqttZigzagWipeToVerticalCenter
    {"Random Hearts", tcRandoms, true},                          // kqttRandomHearts
    {"Random 5 Pointed Stars", tcRandoms, true},                 // kqttRandomStar5s
    {"Random 6 Pointed Stars", tcRandoms, true},                 // kqttRandomStar6s
    {"Random Explosions", tcRandoms, true},                      // kqttRandomExplosions
    {"Expanding Hearts", tcMultiExpanders, true},                // kqttExpandingHearts
    {"Expanding 5 Pointed Stars", tcMultiExpanders, true},       // kqttExpandingStar5
    {"Expanding 6 Pointed Stars", tcMultiExpanders, true},       // kqttExpandingStar6
    {"Expanding Explosions", tcMultiExpanders, true},            // kqttExpandingExplosions
    {"Expanding Lightning Bolts", tcMultiExpanders, true},       // kqttExpandingLightningBolts
    {"Heart Wipe from Center", tcCenterWipes, true},             // kqttHeartWipeOut
    {"Heart Wipe to Center", tcCenterWipes, true},               // kqttHeartWipeIn
    {"5 Pointed Star Wipe from Center", tcCenterWipes, true},    // kqttStar5WipeOut
    {"5 Pointed Star Wipe to Center", tcCenterWipes, true},      // kqttStar5WipeIn
    {"6 Pointed Star Wipe from Center", tcCenterWipes, true},    // kqttStar6WipeOut
    {"6 Pointed Star Wipe to Center", tcCenterWipes, true},      // kqttStar6WipeIn
    {"Explosion Wipe from Center", tcCenterWipes, true},         // kqttExplosionWipeOut
    {"Explosion Wipe to Center", tcCenterWipes, true},           // kqttExplosionWipeIn
    {"Cross Wipe from Center", tcCenterWipes, true},             // kqttCrossWipeOut
    {"Cross Wipe to Center", tcCenterWipes, true},               // kqttCrossWipeIn
    {"Heart Wipe In and Out", tcInAndOuts, true},                // kqttHeartWipeInAndOut
    {"5 Pointed Star Wipe In and Out", tcInAndOuts, true},       // kqttStar5WipeInAndOut
    {"6 Pointed Star Wipe In and Out", tcInAndOuts, true},       // kqttStar6WipeInAndOut
    {"Explosion Wipe In and Out", tcInAndOuts, true},            // kqttExplosionWipeInAndOut
    {"Cube Rotate from Left", tcGeneral, true},                  // kqttCubeRotateFromLeft
    {"Cube Rotate from Right", tcGeneral, true},                 // kqttCubeRotateFromRight
    {"Cube Rotate from Top", tcGeneral, true},                   // kqttCubeRotateFromTop
    {"Cube Rotate from Bottom", tcGeneral, true},                // kqttCubeRotateFromBottom
    {"Soft Wipe from Left", tcSpecialWipes, true},               // kqttSoftWipeFromLeft
    {"Soft Wipe from Right", tcSpecialWipes, true},              // kqttSoftWipeFromRight
    {"Soft Wipe from Top", tcSpecialWipes, true},                // kqttSoftWipeFromTop
    {"Soft Wipe from Bottom", tcSpecialWipes, true},             // kqttSoftWipeFromBottom
    {"Twist In", tcAngledWipes, true},                           // kqttAngledTwistIn
    {"Twist Out", tcAngledWipes, true},                          // kqttAngledTwistOut
    {"Multiple Twist In", tcAngledWipes, true},                  // kqttMultipleAngledTwistIn
    {"Multiple Twist Out", tcAngledWipes, true},                 // kqttMultipleAngledTwistOut
    {"Random Puzzle Pieces", tcRandoms, true},                   // kqttRandomPuzzlePieces
    {"Pacman Devours from Left", tcSpecialWipes, true},          // kqttPacmanFromLeft
    {"Pacman Devours from Right", tcSpecialWipes, true},         // kqttPacmanFromRight
    {"Pacman Devours Three Rows", tcSpecialWipes, true},         // kqttPacman3Row
    {"Pacman Devours Four Rows", tcSpecialWipes, true},          // kqttPacman4Row
    {"Two Simultaneous Rows of Pacman", tcSpecialWipes, true},   // kqttPacman2SimRow
    {"Four Simultaneous Rows of Pacman", tcSpecialWipes, true},  // kqttPacman4SimRow
    {"Six Simultaneous Rows of Pacman", tcSpecialWipes, true},   // kqttPacman6SimRow
    {"Full Sweep Clockwise", tcRotates, true},                   // kqttFullSweepClockwise
    {"Expanding Sweep Clockwise", tcRotates, true},              // kqttExpandingSweepClockwise
    {"3D Cube Rotate from Left", tcGeneral, true},               // kqttCubeRotateFromLeft2
    {"3D Cube Rotate from Right", tcGeneral, true},              // kqttCubeRotateFromRight2
    {"3D Cube Rotate from Top", tcGeneral, true},                // kqttCubeRotateFromTop2
    {"3D Cube Rotate from Bottom", tcGeneral, true},             // kqttCubeRotateFromBottom2
    {"Random Boxes with Word", tcWordEffects, false},            // kqttRandomBoxesWithWord
    {"Random Letters of Word", tcWordEffects, false},            // kqttRandomWord
    {"Expanding Letters of Word", tcWordEffects, false},         // kqttExpandingWord
    {"Word Wipe from Center", tcWordEffects, false},             // kqttWordWipeOut
    {"Word Wipe to Center", tcWordEffects, false},               // kqttWordWipeIn
    {"Word Wipe In and Out", tcWordEffects, false},              // kqttWordWipeInAndOut
    {"Half Sweep with Word", tcWordEffects, false},              // kqttWordHalfSweep
    {"Full Sweep with Word", tcWordEffects, false},              // kqttWordFullSweep
    {"Expanding Sweep with Word", tcWordEffects, false},         // kqttWordFullExpandingSweep
}};
