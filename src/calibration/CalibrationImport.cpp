/*
 * Turns calibration text in OpenCV, JSON, ROS or Kalibr layout into a CCalibrationData. An entry
 * point checks the text's size, the function for the format builds a list of CCamera through a
 * CReader, and Calibration gives the cameras their sensor indices and copies them into the result.
 * Between those steps the units and frames are already uniform: a camera is placed relative to the
 * first one, in millimetres, whatever the source used. Input that breaks a rule ends in a
 * std::runtime_error that names the source, so a caller gets a complete calibration or an
 * exception. A CReader holds just that source name, so nothing carries over from one import to the
 * next.
 */
#include <TovCommon/CalibrationImport.h>
#include <TovCommon/YamlUtilities.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calibration/CameraGeometry.h"
#include "platform/RegularFile.h"

namespace TovCommon {
namespace {

using CameraGeometry::Matrix3;
using CameraGeometry::Vector3;
using EFormat = CCalibrationExport::EFormat;

// Opens the messages thrown by both CReader::Fail and ReadText, so that they read alike.
const char* const COMPONENT = "calibration import";
// Rows and columns of the largest matrix any of the formats holds (14 distortion coefficients).
constexpr size_t MAX_MATRIX_SIDE = 16;
// 1048576 pixels. The bound keeps the casts to uint32_t lossless after CReader::Integer has
// checked the value.
constexpr long long MAX_IMAGE_SIDE = 1 << 20;

// The common form that the readers of all four formats produce and Calibration consumes. The
// defaults describe a first camera, with identity rotation and zero translation, so only later
// cameras need placing.
struct CCamera {
    int32_t sensor = -1;  // as the file names it; -1 when it names none
    std::string type;
    // 0 means that the source gave no width; ImageSize refuses a written 0, so the two cases
    // cannot be confused. The same holds for height.
    uint32_t width = 0;
    uint32_t height = 0;
    Matrix3 matrix{};
    // Holds 0, 4, 5 or 8 values, as Coefficients and KalibrCamera enforce; empty means no
    // distortion.
    std::vector<double> coefficients;
    // Where the camera is relative to the first one: X = rotation X_first + translation (millimetres).
    Matrix3 rotation = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    Vector3 translation{};
};

// When CReader::Matrix returns one, rows * columns equals values.size(), which Fixed relies on
// when it compares shapes.
struct CMatrix {
    size_t rows = 0;
    size_t columns = 0;
    std::vector<double> values;  // row by row
};

// Checked access to the parsed document. Each accessor returns a value that meets its rule or
// leaves through Fail, so callers use results without testing them again. The field argument is
// usually just text for the message; only Required and ImageSize look names up.
class CReader {
public:
    explicit CReader(std::string source) : mSource(std::move(source)) {}

    // Marked noreturn so that value-returning functions can end in a call to it, as Load's catch
    // block and FromText do.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(std::string(COMPONENT) + ": " + mSource + ": " + what);
    }

    YAML::Node Load(const std::string& text) const {
        try {
            YAML::Node root = CYamlUtilities::Load(text);
            // The map check comes first because the callers look fields up by name straight away.
            if (!root.IsMap()) {
                Fail("the document is not a map of named fields");
            }
            // Fail throws a plain std::runtime_error, which is not a YAML::Exception, so the
            // message about the map passes the catch below unchanged.
            return root;
        } catch (const YAML::Exception& error) {
            Fail(std::string("not a YAML or JSON document: ") + error.what());
        }
    }

    // A field written as null counts as missing, the same rule as in Has.
    YAML::Node Required(const YAML::Node& map, const std::string& field) const {
        const YAML::Node node = map[field];
        // IsDefined has to be tested before IsNull: yaml-cpp throws its own InvalidNode when asked
        // for the type of a node that a failed lookup returned.
        if (!node.IsDefined() || node.IsNull()) {
            Fail("no " + field);
        }
        return node;
    }

    double Number(const YAML::Node& node, const std::string& field) const {
        if (!node.IsScalar()) {
            Fail(field + " is not a number");
        }
        double value = 0.0;
        // YAML can spell infinity and NaN (.inf, .nan) and decodes them as doubles, hence the
        // separate finiteness test. Later code compares and divides these values without looking
        // for NaN.
        if (!YAML::convert<double>::decode(node, value) || !std::isfinite(value)) {
            Fail(field + " is not a finite number (\"" + Shortened(node.Scalar()) + "\")");
        }
        return value;
    }

    // Both ends of the range are allowed. The value is checked as a long long, before a caller
    // narrows it to size_t, uint32_t or int32_t, so an oversized number is reported instead of
    // wrapping. A fraction such as 640.5 fails to decode.
    long long Integer(const YAML::Node& node, const std::string& field, long long low, long long high) const {
        long long value = 0;
        if (!node.IsScalar() || !YAML::convert<long long>::decode(node, value)) {
            Fail(field + " is not a whole number");
        }
        if (value < low || value > high) {
            Fail(field + " is " + std::to_string(value) + ", outside " + std::to_string(low) + ".." +
                 std::to_string(high));
        }
        return value;
    }

    // An !!opencv-matrix or {rows, cols, data} map, a flat list (one row) or a list of rows.
    CMatrix Matrix(const YAML::Node& node, const std::string& field) const {
        CMatrix matrix;
        // Starts out as the node itself, which is right for a plain list; for a map it is pointed
        // at the data field below.
        YAML::Node data = node;
        if (node.IsMap()) {
            matrix.rows =
                static_cast<size_t>(Integer(Required(node, "rows"), field + ".rows", 0, MAX_MATRIX_SIDE));
            matrix.columns =
                static_cast<size_t>(Integer(Required(node, "cols"), field + ".cols", 0, MAX_MATRIX_SIDE));
            // reset, not assignment: assigning a yaml-cpp handle overwrites the node it refers to.
            data.reset(Required(node, "data"));
        }
        if (!data.IsSequence() || data.size() > MAX_MATRIX_SIDE * MAX_MATRIX_SIDE) {
            Fail(field + " is not a matrix of at most " + std::to_string(MAX_MATRIX_SIDE) + " x " +
                 std::to_string(MAX_MATRIX_SIDE) + " numbers");
        }
        // The first item decides the layout for the whole list. The size test guards data[0], and
        // an empty list counts as flat.
        const bool rowsListed = data.size() > 0 && data[0].IsSequence();
        // Runs on across rows, so in a list of rows of three numbers the message for the second
        // row's first number says [3].
        size_t index = 0;
        for (const YAML::Node& item : data) {
            if (!rowsListed) {
                matrix.values.push_back(Number(item, field + "[" + std::to_string(index++) + "]"));
                continue;
            }
            if (!item.IsSequence() || item.size() != data[0].size() || item.size() > MAX_MATRIX_SIDE) {
                Fail(field + " has rows of different lengths");
            }
            for (const YAML::Node& value : item) {
                matrix.values.push_back(Number(value, field + "[" + std::to_string(index++) + "]"));
            }
        }
        // Without a map the shape comes from the layout: [1, 2, 3] becomes 1 x 3, three rows of
        // four become 3 x 4, and [] becomes 1 x 0.
        if (!node.IsMap()) {
            matrix.rows = rowsListed ? data.size() : 1;
            matrix.columns = matrix.rows == 0 ? 0 : matrix.values.size() / matrix.rows;
        } else if (matrix.rows * matrix.columns != matrix.values.size()) {
            // A map states its shape, so the count must agree: rows 3 and cols 3 need 9 numbers,
            // whether data is flat or nested.
            Fail(field + " holds " + std::to_string(matrix.values.size()) +
                 " numbers, not rows x cols = " + std::to_string(matrix.rows * matrix.columns));
        }
        return matrix;
    }

    // Accepts the exact shape, or a single row with the right count that is then taken row by row.
    // For 3 x 1, both a 3 x 1 matrix and the flat list [a, b, c] pass; for 3 x 4, a list of 12
    // passes but a 4 x 3 matrix does not, since its order would differ.
    std::vector<double> Fixed(const YAML::Node& node, const std::string& field, size_t rows,
                              size_t columns) const {
        const CMatrix matrix = Matrix(node, field);
        const bool shaped = (matrix.rows == rows && matrix.columns == columns) ||
                            (matrix.rows == 1 && matrix.values.size() == rows * columns) ||
                            (columns == 1 && matrix.rows == 1 && matrix.columns == rows);
        if (!shaped) {
            Fail(field + " is " + std::to_string(matrix.rows) + " x " + std::to_string(matrix.columns) +
                 ", not " + std::to_string(rows) + " x " + std::to_string(columns));
        }
        return matrix.values;
    }

    // Fixed has ensured nine values, so index i maps to row i / 3 and column i % 3; i = 5 lands in
    // [1][2].
    Matrix3 Square(const YAML::Node& node, const std::string& field) const {
        const std::vector<double> values = Fixed(node, field, 3, 3);
        Matrix3 m{};
        for (size_t i = 0; i < 9; ++i) {
            m[i / 3][i % 3] = values[i];
        }
        return m;
    }

    // Skew in [0][1] is allowed, because Calibration carries it on as mAlphac. The comparisons
    // with 0 and 1 are exact, so a matrix scaled by some factor is refused rather than normalised.
    Matrix3 CameraMatrix(const YAML::Node& node, const std::string& field) const {
        const Matrix3 m = Square(node, field);
        if (m[1][0] != 0.0 || m[2][0] != 0.0 || m[2][1] != 0.0 || m[2][2] != 1.0) {
            Fail(field + " is not a camera matrix (its lower row must be 0 0 1 and its [1][0] 0)");
        }
        Focal(m[0][0], field + "[0][0] (fx)");
        Focal(m[1][1], field + "[1][1] (fy)");
        return m;
    }

    // Calibration divides by fx, and RosPair by the projection's fx' and fy', so a zero must stop
    // here.
    void Focal(double value, const std::string& field) const {
        if (!(value > 0.0)) {
            Fail(field + " is " + std::to_string(value) + ", not a positive focal length");
        }
    }

    // The determinant is tested as well because a reflection such as diag(1, 1, -1) has
    // orthonormal rows yet determinant -1. Passing this check is what lets RosPair and Calibration
    // use the transpose as the inverse. The matrix is returned as given, without being
    // re-orthonormalised.
    Matrix3 Rotation(const Matrix3& r, const std::string& field) const {
        if (CameraGeometry::OrthonormalityError(r) > 1e-6 || CameraGeometry::Determinant(r) <= 0.0) {
            Fail(field + " is not a rotation matrix");
        }
        return r;
    }

    // k1 k2 p1 p2 [k3 [k4 k5 k6]]; OpenCV's 12 and 14 add thin prism and tilt terms, taken only when 0.
    std::vector<double> Coefficients(const YAML::Node& node, const std::string& field) const {
        const CMatrix matrix = Matrix(node, field);
        // A 1 x 5 row and a 5 x 1 column both pass; a 2 x 4 matrix does not, although it holds 8
        // numbers.
        if (matrix.rows > 1 && matrix.columns > 1) {
            Fail(field + " is " + std::to_string(matrix.rows) + " x " + std::to_string(matrix.columns) +
                 ", not a row or column");
        }
        std::vector<double> values = matrix.values;
        if (values.size() == 12 || values.size() == 14) {
            for (size_t i = 8; i < values.size(); ++i) {
                if (values[i] != 0.0) {
                    Fail(field + " has thin prism or tilt coefficients (index " + std::to_string(i) +
                         " is not 0), which the library's model does not hold");
                }
            }
            // Indices 8 and up are known to be 0 here, so cutting them loses nothing: 14 values
            // become the 8 of the rational model.
            values.resize(8);
        }
        // An empty list is let through and means no distortion.
        if (!values.empty() && values.size() != 4 && values.size() != 5 && values.size() != 8) {
            Fail(field + " holds " + std::to_string(values.size()) +
                 " coefficients; the library holds 4 or 5 (radial-tangential) or 8 (rational)");
        }
        return values;
    }

    // Width and height are optional independently of each other; one that is absent or null leaves
    // the camera's field as it was.
    void ImageSize(const YAML::Node& map, const std::string& widthField, const std::string& heightField,
                   CCamera& camera) const {
        const YAML::Node width = map[widthField];
        const YAML::Node height = map[heightField];
        if (width.IsDefined() && !width.IsNull()) {
            camera.width = static_cast<uint32_t>(Integer(width, widthField, 1, MAX_IMAGE_SIDE));
        }
        if (height.IsDefined() && !height.IsNull()) {
            camera.height = static_cast<uint32_t>(Integer(height, heightField, 1, MAX_IMAGE_SIDE));
        }
    }

    // A YAML number is a scalar too, so it is returned as it was written instead of being refused.
    std::string Text(const YAML::Node& node, const std::string& field) const {
        if (!node.IsScalar()) {
            Fail(field + " is not a text");
        }
        return node.Scalar();
    }

private:
    // Keeps a long scalar from flooding the message: text over 40 bytes is cut to its first 40 and
    // "..." is added.
    static std::string Shortened(const std::string& text) {
        return text.size() > 40 ? text.substr(0, 40) + "..." : text;
    }

    std::string mSource;
};

// The test for optional fields; a null value counts as absent. As in CReader::Required, IsDefined
// has to come first.
bool Has(const YAML::Node& map, const std::string& field) {
    const YAML::Node node = map[field];
    return node.IsDefined() && !node.IsNull();
}

// --- OpenCV and JSON -----------------------------------------------------------------------------------

// The fields of one camera in an OpenCV or JSON file, named by matrixField and coefficientsField.
CCamera FileCamera(const CReader& reader, const YAML::Node& map, const std::string& prefix,
                   const std::string& matrixField, const std::string& coefficientsField) {
    // The prefix applies to the size, sensor, type and distortion_model fields only. The matrix
    // and coefficient names arrive complete, because M1 and D1 follow no prefix scheme.
    CCamera camera;
    camera.matrix = reader.CameraMatrix(reader.Required(map, matrixField), matrixField);
    if (Has(map, coefficientsField)) {
        camera.coefficients = reader.Coefficients(map[coefficientsField], coefficientsField);
    }
    reader.ImageSize(map, prefix + "image_width", prefix + "image_height", camera);
    if (Has(map, prefix + "sensor")) {
        camera.sensor =
            static_cast<int32_t>(reader.Integer(map[prefix + "sensor"], prefix + "sensor", 0, INT32_MAX));
    }
    if (Has(map, prefix + "type")) {
        camera.type = reader.Text(map[prefix + "type"], prefix + "type");
    }
    if (Has(map, prefix + "distortion_model") &&
        reader.Text(map[prefix + "distortion_model"], prefix + "distortion_model") == "none") {
        // With the model "none", zeros are accepted as padding and dropped, while a nonzero value
        // contradicts the model and stops the import.
        for (const double value : camera.coefficients) {
            if (value != 0.0) {
                reader.Fail(coefficientsField + " is not all 0 for the distortion model \"none\"");
            }
        }
        camera.coefficients.clear();
    }
    return camera;
}

// Takes R and T from the root of the document, also for JSON, where the second camera has an
// object of its own. T goes in unscaled and is thus taken as millimetres, unlike the ROS and
// Kalibr translations.
void PlacePair(const CReader& reader, const YAML::Node& root, CCamera& second) {
    second.rotation = reader.Rotation(reader.Square(reader.Required(root, "R"), "R"), "R");
    const std::vector<double> t = reader.Fixed(reader.Required(root, "T"), "T", 3, 1);
    second.translation = {t[0], t[1], t[2]};
}

std::vector<CCamera> OpenCvCameras(const CReader& reader, const std::string& text) {
    // FileStorage opens with "%YAML:1.0", a directive YAML 1.2 parsers refuse.
    std::string document = text;
    // Only a directive at the very start of the text is removed, together with the rest of its
    // line; other text reaches the parser untouched.
    if (document.compare(0, 6, "%YAML:") == 0) {
        const size_t end = document.find('\n');
        document = end == std::string::npos ? std::string() : document.substr(end + 1);
    }
    const YAML::Node root = reader.Load(document);
    std::vector<CCamera> cameras;
    // camera_matrix takes precedence: when it is present, M1 and M2 are not looked at.
    if (Has(root, "camera_matrix")) {
        cameras.push_back(FileCamera(reader, root, "", "camera_matrix", "distortion_coefficients"));
        if (Has(root, "second_camera_matrix")) {
            cameras.push_back(FileCamera(reader, root, "second_", "second_camera_matrix",
                                         "second_distortion_coefficients"));
        }
    } else if (Has(root, "M1")) {
        cameras.push_back(FileCamera(reader, root, "", "M1", "D1"));
        if (Has(root, "M2")) {
            cameras.push_back(FileCamera(reader, root, "", "M2", "D2"));
            // Both cameras were read with an empty prefix, so M2's has picked up the sensor field
            // that belongs to M1's. Left in place, it could give both the same index and make
            // Calibration fail. With sensor 4 in the file and no options set, the cameras become 4
            // and 5.
            cameras[1].sensor = -1;
            cameras[1].width = cameras[0].width;
            cameras[1].height = cameras[0].height;
        }
    } else {
        reader.Fail("no camera_matrix (nor M1)");
    }
    // R and T are required only once a second camera has been found.
    if (cameras.size() == 2) {
        PlacePair(reader, root, cameras[1]);
    }
    return cameras;
}

// JSON goes through the YAML parser as well. The second camera uses the same field names as the
// first, without a prefix, because it sits in its own object named second.
std::vector<CCamera> JsonCameras(const CReader& reader, const std::string& text) {
    const YAML::Node root = reader.Load(text);
    std::vector<CCamera> cameras{FileCamera(reader, root, "", "camera_matrix", "distortion_coefficients")};
    if (Has(root, "second")) {
        const YAML::Node second = root["second"];
        if (!second.IsMap()) {
            reader.Fail("second is not an object");
        }
        cameras.push_back(FileCamera(reader, second, "", "camera_matrix", "distortion_coefficients"));
        PlacePair(reader, root, cameras[1]);
    }
    return cameras;
}

// --- ROS ------------------------------------------------------------------------------------------------

struct CRosCamera {
    CCamera camera;
    // Turns the camera's own frame into the rectified one; identity when the file gives none.
    Matrix3 rectification{};
    // Empty when the file has no projection_matrix. One camera can do without it, but RosPair
    // cannot.
    std::vector<double> projection;  // 3 x 4, row by row
};

CRosCamera RosCamera(const CReader& reader, const std::string& text) {
    const YAML::Node root = reader.Load(text);
    CRosCamera ros;
    CCamera& camera = ros.camera;
    camera.matrix = reader.CameraMatrix(reader.Required(root, "camera_matrix"), "camera_matrix");
    reader.ImageSize(root, "image_width", "image_height", camera);
    // A missing model is kept as an empty string and treated like "none" below.
    const std::string model =
        Has(root, "distortion_model") ? reader.Text(root["distortion_model"], "distortion_model") : "";
    if (model != "plumb_bob" && model != "rational_polynomial" && model != "none" && !model.empty()) {
        reader.Fail("distortion_model " + model +
                    " is not one the library holds (plumb_bob, rational_polynomial or none)");
    }
    if (Has(root, "distortion_coefficients")) {
        camera.coefficients = reader.Coefficients(root["distortion_coefficients"], "distortion_coefficients");
    }
    // Counted after Coefficients has cut 12 or 14 values to 8, so a rational_polynomial file with
    // zero extra terms passes. A plumb_bob file without coefficients has a count of 0 and is
    // refused.
    const size_t count = camera.coefficients.size();
    if ((model == "plumb_bob" && count != 4 && count != 5) ||
        (model == "rational_polynomial" && count != 8)) {
        reader.Fail("distortion_coefficients holds " + std::to_string(count) + " values, which is not the " +
                    model + " model");
    }
    if (model == "none" || model.empty()) {
        for (const double value : camera.coefficients) {
            if (value != 0.0) {
                reader.Fail("distortion_coefficients is not all 0 without a distortion_model");
            }
        }
        camera.coefficients.clear();
    }
    ros.rectification =
        Has(root, "rectification_matrix")
            ? reader.Rotation(reader.Square(root["rectification_matrix"], "rectification_matrix"),
                              "rectification_matrix")
            : Matrix3{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    if (Has(root, "projection_matrix")) {
        ros.projection = reader.Fixed(root["projection_matrix"], "projection_matrix", 3, 4);
        // Row by row in a 3 x 4 matrix, index 0 is [0][0] and index 5 is [1][1]; indices 3 and 7
        // hold Tx and Ty. RosPair divides by 0 and 5, so they are checked here.
        reader.Focal(ros.projection[0], "projection_matrix[0][0] (fx')");
        reader.Focal(ros.projection[5], "projection_matrix[1][1] (fy')");
    }
    return ros;
}

// The rectified pair's rotations and projections give the second camera's place: X_rect = R1 X1 =
// R2 X2 + offset, where offset = (Tx / fx', Ty / fy', 0) of P2 less that of P1.
std::vector<CCamera> RosPair(const CReader& firstReader, const std::string& firstText,
                             const CReader& secondReader, const std::string& secondText) {
    const CRosCamera first = RosCamera(firstReader, firstText);
    CRosCamera second = RosCamera(secondReader, secondText);
    // Tested before the offsets are computed, since those index into both projections.
    if (first.projection.empty()) {
        firstReader.Fail("no projection_matrix, which a stereo pair needs");
    }
    if (second.projection.empty()) {
        secondReader.Fail("no projection_matrix, which a stereo pair needs");
    }
    // Tx is the shift in metres times fx', so the division gives metres. With Tx = 0 for the first
    // camera, and Tx = -60 and fx' = 600 for the second, offsetX is -0.1.
    const double offsetX =
        second.projection[3] / second.projection[0] - first.projection[3] / first.projection[0];
    const double offsetY =
        second.projection[7] / second.projection[5] - first.projection[7] / first.projection[5];
    // Files of two cameras that were calibrated separately typically both have Tx = Ty = 0; they
    // hold nothing that tells where the second camera is.
    if (offsetX == 0.0 && offsetY == 0.0) {
        secondReader.Fail(
            "projection_matrix has the same Tx and Ty as the first camera's: not a rectified stereo pair");
    }
    // The transpose undoes the second rectification, because RosCamera has checked that it is a
    // rotation. From R2 X2 = R1 X1 + offset follow the rotation R2^T R1 and the translation R2^T
    // offset.
    const Matrix3 back = CameraGeometry::Transpose(second.rectification);
    second.camera.rotation = CameraGeometry::Multiply(back, first.rectification);
    // ROS keeps Tx and Ty in metres. In the rectified frame the second camera sits at -offset from the
    // first, so X2 = R2^T (R1 X1 + offset).
    const Vector3 shift = CameraGeometry::Multiply(back, Vector3{offsetX * 1000.0, offsetY * 1000.0, 0.0});
    // With both rectifications identity and offsetX = -0.1, this is (-100, 0, 0) millimetres: a
    // point at the first camera's origin has x = -100 for the second camera, which therefore
    // stands 100 mm along +x.
    second.camera.translation = shift;
    return {first.camera, second.camera};
}

// --- Kalibr ---------------------------------------------------------------------------------------------

CCamera KalibrCamera(const CReader& reader, const YAML::Node& node, const std::string& name) {
    if (!node.IsMap()) {
        reader.Fail(name + " is not a map");
    }
    const std::string model = reader.Text(reader.Required(node, "camera_model"), name + ".camera_model");
    if (model != "pinhole") {
        reader.Fail(name + ".camera_model " + model + " is not one the library holds (pinhole)");
    }
    const std::string distortion = Has(node, "distortion_model")
                                       ? reader.Text(node["distortion_model"], name + ".distortion_model")
                                       : "none";
    if (distortion != "radtan" && distortion != "none") {
        reader.Fail(name + ".distortion_model " + distortion +
                    " is not one the library holds (radtan or none)");
    }
    CCamera camera;
    // The order is fu, fv, pu, pv: [600, 610, 320, 240] gives fx = 600, fy = 610 and the centre
    // (320, 240). Kalibr lists no skew, so [0][1] is 0.
    const std::vector<double> k =
        reader.Fixed(reader.Required(node, "intrinsics"), name + ".intrinsics", 1, 4);
    reader.Focal(k[0], name + ".intrinsics[0] (fu)");
    reader.Focal(k[1], name + ".intrinsics[1] (fv)");
    camera.matrix = {{{k[0], 0.0, k[2]}, {0.0, k[1], k[3]}, {0.0, 0.0, 1.0}}};
    if (distortion == "radtan") {
        camera.coefficients =
            reader.Fixed(reader.Required(node, "distortion_coeffs"), name + ".distortion_coeffs", 1, 4);
    }
    if (Has(node, "resolution")) {
        const YAML::Node resolution = node["resolution"];
        if (!resolution.IsSequence() || resolution.size() != 2) {
            reader.Fail(name + ".resolution is not [width, height]");
        }
        camera.width =
            static_cast<uint32_t>(reader.Integer(resolution[0], name + ".resolution[0]", 1, MAX_IMAGE_SIDE));
        camera.height =
            static_cast<uint32_t>(reader.Integer(resolution[1], name + ".resolution[1]", 1, MAX_IMAGE_SIDE));
    }
    return camera;
}

std::vector<CCamera> KalibrCameras(const CReader& reader, const std::string& text) {
    const YAML::Node root = reader.Load(text);
    std::vector<CCamera> cameras;
    // The names must run on from cam0 without a gap, since the loop ends at the first one that is
    // absent.
    for (int index = 0; Has(root, "cam" + std::to_string(index)); ++index) {
        // Reached only when a camera with this index exists, so a file with exactly MAX_CAMERAS
        // cameras is accepted.
        if (index == CCalibrationImport::MAX_CAMERAS) {
            reader.Fail("more than " + std::to_string(CCalibrationImport::MAX_CAMERAS) + " cameras");
        }
        const std::string name = "cam" + std::to_string(index);
        const YAML::Node node = root[name];
        CCamera camera = KalibrCamera(reader, node, name);
        if (index > 0) {
            const std::string field = name + ".T_cn_cnm1";
            const std::vector<double> t = reader.Fixed(reader.Required(node, "T_cn_cnm1"), field, 4, 4);
            // In the 4 x 4 matrix, read row by row, 12 to 15 are the last row, 3, 7 and 11 the
            // translation, and the rest the rotation.
            if (t[12] != 0.0 || t[13] != 0.0 || t[14] != 0.0 || t[15] != 1.0) {
                reader.Fail(field + " is not a rigid transform (its last row must be 0 0 0 1)");
            }
            const Matrix3 r =
                reader.Rotation({{{t[0], t[1], t[2]}, {t[4], t[5], t[6]}, {t[8], t[9], t[10]}}}, field);
            // T_cn_cnm1 relates the camera to the one before it, in metres; chained here to the first.
            const CCamera& before = cameras.back();
            // Putting X_before = Rb X1 + Tb into X = R X_before + t gives the rotation R Rb and
            // the translation R Tb + t. With no rotation and t = (-0.1, 0, 0) twice, cam1 is at
            // -100 and cam2 at -200 millimetres.
            camera.rotation = CameraGeometry::Multiply(r, before.rotation);
            const Vector3 moved = CameraGeometry::Multiply(r, before.translation);
            camera.translation = {moved[0] + t[3] * 1000.0, moved[1] + t[7] * 1000.0,
                                  moved[2] + t[11] * 1000.0};
        }
        // Done after the last use of the reference to cameras.back(), which this call may
        // invalidate by reallocating.
        cameras.push_back(camera);
    }
    if (cameras.empty()) {
        reader.Fail("no cam0");
    }
    return cameras;
}

// --- The calibration ------------------------------------------------------------------------------------

CCalibrationData Calibration(const CReader& reader, const std::vector<CCamera>& cameras,
                             const CCalibrationImportOptions& options) {
    CCalibrationData calibration;
    // The indices given so far, in camera order; its last entry is the sensor of the camera
    // before.
    std::vector<int32_t> indices;
    for (size_t i = 0; i < cameras.size(); ++i) {
        // An index comes from the caller's option first, then from the file, then from counting
        // on. Options exist for the first two cameras only, and a negative one means not set. With
        // firstSensor = 3 and nothing else named, three cameras become 3, 4 and 5.
        int32_t index = i == 0 ? options.firstSensor : i == 1 ? options.secondSensor : -1;
        if (index < 0 && cameras[i].sensor >= 0) {
            // This branch must precede the next one, so that an index named in the file is still
            // used after a camera with INT32_MAX.
            index = cameras[i].sensor;
        } else if (index < 0 && i > 0 && indices.back() == INT32_MAX) {
            // Stops before the increment below would overflow a signed integer.
            reader.Fail("no sensor index follows " + std::to_string(INT32_MAX) + "; name the indices");
        } else if (index < 0) {
            index = i == 0 ? 0 : indices.back() + 1;
        }
        // Must run before mSensors[index] is used, which would hand back the earlier camera's
        // entry and let it be overwritten. It can happen when, say, secondSensor equals the index
        // the first camera got.
        if (calibration.mSensors.count(index) != 0) {
            reader.Fail("two cameras would be sensor " + std::to_string(index) + "; name the indices");
        }
        const CCamera& camera = cameras[i];
        CCalibrationData::COneSensorData& sensor = calibration.mSensors[index];
        sensor.mType = camera.type;
        auto& real = sensor.mReal;
        real.mValid = true;
        real.mHorRes = camera.width;
        real.mVerRes = camera.height;
        real.mIntrinsic.mValid = true;
        real.mIntrinsic.mFc[0] = camera.matrix[0][0];
        real.mIntrinsic.mFc[1] = camera.matrix[1][1];
        real.mIntrinsic.mCc[0] = camera.matrix[0][2];
        real.mIntrinsic.mCc[1] = camera.matrix[1][2];
        // Skew is stored as a ratio to fx: 0.6 in [0][1] with fx = 600 gives 0.001.
        real.mIntrinsic.mAlphac = camera.matrix[0][1] / camera.matrix[0][0];
        real.mIntrinsic.mKc = camera.coefficients;
        real.mExtrinsic.mValid = true;
        // Relative to the first camera, as is the translation, and not to the neighbour; the first
        // camera itself gets zeros.
        const Vector3 om = CameraGeometry::RodriguesVector(camera.rotation);
        for (int c = 0; c < 3; ++c) {
            real.mExtrinsic.mOm[c] = om[c];
            real.mExtrinsic.mT[c] = camera.translation[c];
        }
        if (i > 0) {
            // The length of the step from the camera before: T_i - R_i R_before^T T_before.
            const CCamera& before = cameras[i - 1];
            const Matrix3 relative =
                CameraGeometry::Multiply(camera.rotation, CameraGeometry::Transpose(before.rotation));
            const Vector3 carried = CameraGeometry::Multiply(relative, before.translation);
            double length = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double step = camera.translation[c] - carried[c];
                length += step * step;
            }
            // Baselines join neighbours in the list, keyed by the earlier index and then this one.
            // Unrotated cameras at -100 and -200 millimetres are 100 apart. A single camera adds
            // none.
            calibration.mBaselines[{indices.back(), index}] = std::sqrt(length);
        }
        // Added last, because the index choice and the baseline key above both read indices.back()
        // as the camera before.
        indices.push_back(index);
    }
    return calibration;
}

// Messages carry the path directly, since no CReader is involved. errno is consulted only when the
// file could not be opened; for other failures the status says what went wrong.
std::string ReadText(const std::string& path) {
    constexpr TextFileLimits limits{CCalibrationImport::MAX_FILE_SIZE, CCalibrationImport::MAX_FILE_SIZE};
    std::string text;
    const ETextFileStatus status = ReadTextFile(path, limits, text);
    if (status == ETextFileStatus::eNotOpened) {
        throw std::runtime_error(std::string(COMPONENT) + ": cannot open " + path + ": " +
                                 DescribeOpenError(errno));
    }
    if (status != ETextFileStatus::eOk) {
        throw std::runtime_error(std::string(COMPONENT) + ": " + path + " " +
                                 DescribeTextFileStatus(status, limits));
    }
    return text;
}

// Guards the entry points that take text from the caller. ReadRosPair does not call it, because
// ReadText already applies the same limit.
void RequireSize(const CReader& reader, const std::string& text) {
    if (text.size() > CCalibrationImport::MAX_FILE_SIZE) {
        reader.Fail("larger than " + std::to_string(CCalibrationImport::MAX_FILE_SIZE) + " bytes");
    }
}

}  // namespace

// The source name serves messages only and does not affect the result.
CCalibrationData CCalibrationImport::FromText(const std::string& text, CCalibrationExport::EFormat format,
                                              const CCalibrationImportOptions& options,
                                              const std::string& source) {
    const CReader reader(source);
    RequireSize(reader, text);
    switch (format) {
        case EFormat::eOpenCv:
            return Calibration(reader, OpenCvCameras(reader, text), options);
        case EFormat::eRos:
            // A single ROS camera uses just the camera part; the rectification and projection are
            // still checked while reading, then dropped.
            return Calibration(reader, {RosCamera(reader, text).camera}, options);
        case EFormat::eKalibr:
            return Calibration(reader, KalibrCameras(reader, text), options);
        case EFormat::eJson:
            return Calibration(reader, JsonCameras(reader, text), options);
    }
    // Reached when format holds a value outside the enumerators. As Fail does not return, no
    // return statement is needed after it.
    reader.Fail("unknown format");
}

// Each text has its own reader, so a message tells which of the two is at fault. Trouble with the
// sensor indices, which concerns both, is reported under the first.
CCalibrationData CCalibrationImport::FromRosPair(const std::string& firstText, const std::string& secondText,
                                                 const CCalibrationImportOptions& options) {
    const CReader first("first text");
    const CReader second("second text");
    RequireSize(first, firstText);
    RequireSize(second, secondText);
    return Calibration(first, RosPair(first, firstText, second, secondText), options);
}

CCalibrationData CCalibrationImport::Read(const std::string& path, CCalibrationExport::EFormat format,
                                          const CCalibrationImportOptions& options) {
    // The path doubles as the source name in messages.
    return FromText(ReadText(path), format, options, path);
}

CCalibrationData CCalibrationImport::ReadRosPair(const std::string& firstPath, const std::string& secondPath,
                                                 const CCalibrationImportOptions& options) {
    const CReader first(firstPath);
    const CReader second(secondPath);
    // The file counterpart of FromRosPair. The order of the paths matters: the first file's camera
    // becomes the reference frame and takes firstSensor.
    return Calibration(first, RosPair(first, ReadText(firstPath), second, ReadText(secondPath)), options);
}

}  // namespace TovCommon
