def test_placeholder(): import Kestrava1
