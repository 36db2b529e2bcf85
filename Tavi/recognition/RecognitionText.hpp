#pragma once

// The texts of recognition live in RecognitionText.cpp: description() of
// RecognitionError, FaceSampleError and the face file codec's errors.
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/RecognitionError.hpp"
