#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

float Vector3::Distance(Vector3 a, Vector3 b) {
  Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

Quaternion Quaternion::Euler(float xDegrees, float yDegrees, float zDegrees) {
  constexpr float DEG_TO_HALF_RAD = 3.14159265358979f / 360.0f;
  float cx = std::cos(xDegrees * DEG_TO_HALF_RAD), sx = std::sin(xDegrees * DEG_TO_HALF_RAD);
  float cy = std::cos(yDegrees * DEG_TO_HALF_RAD), sy = std::sin(yDegrees * DEG_TO_HALF_RAD);
  float cz = std::cos(zDegrees * DEG_TO_HALF_RAD), sz = std::sin(zDegrees * DEG_TO_HALF_RAD);
  Quaternion qx{sx, 0, 0, cx}, qy{0, sy, 0, cy}, qz{0, 0, sz, cz};
  return qy * qx * qz;
}

Quaternion operator*(Quaternion a, Quaternion b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Vector3 operator*(Quaternion q, Vector3 v) {
  // v' = v + 2w(u × v) + 2u × (u × v), with u the vector part of q.
  Vector3 u{q.x, q.y, q.z};
  auto cross = [](Vector3 a, Vector3 b) {
    return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  Vector3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

namespace mathf {

float SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed, float deltaTime) {
  smoothTime = std::max(0.0001f, smoothTime);
  float omega = 2.0f / smoothTime;
  float x = omega * deltaTime;
  float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  float change = current - target;
  float originalTarget = target;
  float maxChange = maxSpeed * smoothTime;
  change = std::clamp(change, -maxChange, maxChange);
  target = current - change;
  float temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * decay;
  float output = target + (change + temp) * decay;
  // Never pass the target: clamp to it and stop the spring there.
  if ((originalTarget - current > 0.0f) == (output > originalTarget)) {
    output = originalTarget;
    velocity = deltaTime > 0.0f ? (output - originalTarget) / deltaTime : 0.0f;
  }
  return output;
}

}  // namespace mathf
}  // namespace hotlaunch::engine
